# Small helpers so that every layer, test suite and benchmark is declared the same way.

# vintrel_add_layer(NAME SOURCES ... [LINKS ...]): one static library per layer.
# Headers are included as "layer/Header.h" from src/.
function(vintrel_add_layer name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
    add_library(vintrel_${name} STATIC ${ARG_SOURCES})
    target_include_directories(vintrel_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(vintrel_${name} PUBLIC ${ARG_LINKS})
endfunction()

# vintrel_add_test(NAME SOURCES ... [LINKS ...]): one GoogleTest executable per test area.
function(vintrel_add_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LINKS} GTest::gtest GTest::gtest_main)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    target_compile_definitions(${name} PRIVATE
        VINTREL_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data")
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
        PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()

# vintrel_add_benchmark(NAME SOURCES ... [LINKS ...])
function(vintrel_add_benchmark name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LINKS} benchmark::benchmark)
endfunction()
