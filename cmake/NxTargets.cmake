# Each source folder is one static library built from its *.cpp files; the *_test.cpp files beside
# them make one test executable per folder. Globbing keeps folders independent of each other's lists.

function(nx_library name)
  cmake_parse_arguments(NX "" "" "DIRS;DEPS" ${ARGN})
  set(srcs)
  foreach(dir IN LISTS NX_DIRS)
    file(GLOB found CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.h)
    list(FILTER found EXCLUDE REGEX "_test\\.cpp$")
    list(APPEND srcs ${found})
  endforeach()
  list(FILTER srcs INCLUDE REGEX "\\.cpp$|\\.h$")
  set(cpp ${srcs})
  list(FILTER cpp INCLUDE REGEX "\\.cpp$")
  if(cpp)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${NX_DIRS})
    target_link_libraries(${name} PUBLIC ${NX_DEPS})
  else()
    # A folder whose code has not arrived yet: headers only.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${NX_DIRS})
    target_link_libraries(${name} INTERFACE ${NX_DEPS})
  endif()
endfunction()

# Test executables run with the offscreen Qt platform so windows work without a display.
function(nx_tests name)
  cmake_parse_arguments(NX "" "" "DIRS;DEPS" ${ARGN})
  set(srcs)
  foreach(dir IN LISTS NX_DIRS)
    file(GLOB found CONFIGURE_DEPENDS ${dir}/*_test.cpp)
    list(APPEND srcs ${found})
  endforeach()
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${NX_DEPS} nx_testmain)
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    # One variable only: gtest_discover_tests splits a list here into separate properties. The
    # test main sets QT_QPA_PLATFORM=offscreen itself.
    PROPERTIES ENVIRONMENT "NX_TEST_ARTEFACTS=${CMAKE_BINARY_DIR}/artefacts")
endfunction()
