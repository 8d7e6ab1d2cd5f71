// Compiled with one layer's include path: it builds only when that layer can see PROBE_HEADER.
#include PROBE_HEADER
