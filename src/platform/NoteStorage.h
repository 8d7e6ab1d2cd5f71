// Where notes go on this system, for tests of the file beside a note's file: true keeps every
// new note in that file, as on a file system without extended attributes.
#pragma once

namespace vintrel {

void keep_notes_beside_files(bool beside);

}  // namespace vintrel
