# Unity build (TUVEL_UNITY, the release tree's): a target's sources compile in batches of
# TUVEL_UNITY_BATCH, so the templates and inline code they share are generated once a batch instead
# of once a file. File-local names must then differ within a module; the logging convention's
# `kLogTarget` is the exception every file has, so each source gets its own name for it here.
option(TUVEL_UNITY "Compile each module's sources in batches" OFF)
set(TUVEL_UNITY_BATCH 32 CACHE STRING "Sources per batch of the unity build")
# Test programs (the CI tree, scripts/build ci): their sources are assertion macros compiled
# without optimisation, and a batch's compiler memory grows with its sources.
set(TUVEL_UNITY_TEST_BATCH 32 CACHE STRING "Test sources per batch of the unity build")
#   tuvel_unity(target [BATCH n])
function(tuvel_unity target)
  cmake_parse_arguments(U "" "BATCH" "" ${ARGN})
  if(NOT TUVEL_UNITY)
    return()
  endif()
  if(NOT U_BATCH)
    set(U_BATCH ${TUVEL_UNITY_BATCH})
  endif()
  set_target_properties(${target} PROPERTIES
    UNITY_BUILD ON
    UNITY_BUILD_BATCH_SIZE ${U_BATCH}
    UNITY_BUILD_UNIQUE_ID TUVEL_UNITY_ID
    UNITY_BUILD_CODE_BEFORE_INCLUDE [=[
#define TUVEL_UNITY_NAME_(name, id) name##_##id
#define TUVEL_UNITY_NAME(name, id) TUVEL_UNITY_NAME_(name, id)
#undef kLogTarget
#define kLogTarget TUVEL_UNITY_NAME(kLogTarget, TUVEL_UNITY_ID)]=])
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # A batch is the main file, so g++ takes the anonymous-namespace types of the sources it
    # includes for a header's and warns about every class that holds one.
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
    # Batches are large units: collecting the compiler's garbage less often saves about a tenth
    # of their compile time for about a third more memory (≈ 1.9 GB for the largest).
    target_compile_options(${target} PRIVATE --param=ggc-min-expand=400
                                             --param=ggc-min-heapsize=1048576)
  endif()
endfunction()

# One static library per top module. Sources are picked up from the module's folders, so adding a
# file needs no edit here; CONFIGURE_DEPENDS makes the build notice new files.
#
#   tuvel_module(NAME tuvel_base DIRS base DEPS fmt::fmt ...)
function(tuvel_module)
  cmake_parse_arguments(M "" "NAME" "DIRS;DEPS;EXCLUDE" ${ARGN})
  set(sources)
  foreach(dir IN LISTS M_DIRS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS
         "${PROJECT_SOURCE_DIR}/src/${dir}/*.cpp" "${PROJECT_SOURCE_DIR}/src/${dir}/*.c")
    list(APPEND sources ${found})
  endforeach()
  foreach(pattern IN LISTS M_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${pattern}")
  endforeach()
  if(sources)
    add_library(${M_NAME} STATIC ${sources})
    target_include_directories(${M_NAME} PUBLIC "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(${M_NAME} PUBLIC ${M_DEPS})
    tuvel_unity(${M_NAME})
  else()
    add_library(${M_NAME} INTERFACE)
    target_include_directories(${M_NAME} INTERFACE "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(${M_NAME} INTERFACE ${M_DEPS})
  endif()
endfunction()

# One GoogleTest program per module from the sources below tests/<dir>, with the main of
# tests/fakes/test_main.cpp (a temporary home folder for every test).
function(tuvel_test_program)
  cmake_parse_arguments(T "" "NAME" "DIRS;DEPS" ${ARGN})
  set(sources)
  foreach(dir IN LISTS T_DIRS)
    # Every source below the folder: tests and the helpers they share.
    file(GLOB_RECURSE found CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tests/${dir}/*.cpp")
    list(APPEND sources ${found})
  endforeach()
  if(NOT sources)
    return()
  endif()
  add_executable(${T_NAME} ${sources})
  target_include_directories(${T_NAME} PRIVATE "${PROJECT_SOURCE_DIR}/tests")
  if(TUVEL_SANITIZE)
    # Test bodies are assertion macros: unoptimised they compile in about two thirds of the
    # time, and the code under test keeps the tree's own optimisation.
    target_compile_options(${T_NAME} PRIVATE -O0)
  endif()
  if(TUVEL_SANITIZE STREQUAL "address")
    # Every test runs as a process of its own: a fixed-address program of this size starts
    # under AddressSanitizer in about three quarters of the CPU time of a position-independent
    # one (fewer relocations to apply at start).
    target_link_options(${T_NAME} PRIVATE -no-pie)
  endif()
  target_link_libraries(${T_NAME} PRIVATE tuvel_test_main ${T_DEPS} GTest::gtest GTest::gmock)
  tuvel_unity(${T_NAME} BATCH ${TUVEL_UNITY_TEST_BATCH})
  # TUVEL_DNS_SERVERS points the own DNS resolution at a closed local port, so that no test can
  # ever ask the built-in public resolvers.
  # Listing a large test program under the sanitizers on a busy machine can take several
  # seconds; the default 5 s limit would fail the whole run before any test starts.
  gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                       PROPERTIES ENVIRONMENT "TZ=Europe/Berlin"
                       ENVIRONMENT_MODIFICATION "TUVEL_DNS_SERVERS=set:127.0.0.1:9")
endfunction()
