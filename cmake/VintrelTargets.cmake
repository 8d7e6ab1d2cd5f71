# Small helpers so that every layer, program, test suite and benchmark is declared the same way.

option(VINTREL_WERROR "Turn every warning of the project's own code into an error" OFF)

# vintrel_set_warnings(TARGET): the project's warnings, on its own code only.
function(vintrel_set_warnings target)
    target_compile_options(${target} PRIVATE
        -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
        $<$<BOOL:${VINTREL_WERROR}>:-Werror>)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        # GCC 12 reports std::variant members as maybe-uninitialized at -O1 and above.
        target_compile_options(${target} PRIVATE
            $<$<COMPILE_LANGUAGE:CXX>:-Wno-maybe-uninitialized>)
    endif()
endfunction()

# vintrel_add_layer(NAME SOURCES ... [PUBLIC_LINKS ...] [PRIVATE_LINKS ...]): one static library
# per layer. Its public headers are under include/vintrel/NAME/ and are the only ones other
# targets see; the headers beside its sources are its own. PUBLIC_LINKS are what its public
# headers need; everything else it uses is PRIVATE.
function(vintrel_add_layer name)
    cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LINKS;PRIVATE_LINKS" ${ARGN})
    add_library(vintrel_${name} STATIC ${ARG_SOURCES})
    target_include_directories(vintrel_${name}
        PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
        PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(vintrel_${name} PUBLIC ${ARG_PUBLIC_LINKS} PRIVATE ${ARG_PRIVATE_LINKS})
    vintrel_set_warnings(vintrel_${name})
endfunction()

# vintrel_layer_internals(TARGET LAYER ...): lets a white-box test or benchmark include the
# headers a layer keeps to itself.
function(vintrel_layer_internals target)
    foreach(layer IN LISTS ARGN)
        target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src/${layer})
    endforeach()
endfunction()

# vintrel_add_test(NAME SOURCES ... [LINKS ...] [INTERNALS LAYER ...]): one GoogleTest
# executable per test area.
function(vintrel_add_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LINKS;INTERNALS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LINKS} GTest::gtest GTest::gtest_main)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    target_compile_definitions(${name} PRIVATE
        VINTREL_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data")
    vintrel_layer_internals(${name} ${ARG_INTERNALS})
    vintrel_set_warnings(${name})
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST)
endfunction()

# vintrel_add_benchmark(NAME SOURCES ... [LINKS ...] [INTERNALS LAYER ...])
function(vintrel_add_benchmark name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LINKS;INTERNALS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LINKS} benchmark::benchmark)
    vintrel_layer_internals(${name} ${ARG_INTERNALS})
    vintrel_set_warnings(${name})
    set_property(GLOBAL APPEND PROPERTY VINTREL_BENCHMARKS ${name})
endfunction()
