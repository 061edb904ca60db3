# cmake -DSOURCE=<project root> -DDEPS=<dependencies of the programs target>
#   -P check_programs.cmake
# Fails when the programs target (what scripts/run.sh builds) leaves out a
# product library the programs load at run time (a name given to
# LoadProductLibrary or to the binder of common/runtime/library_binding.cpp, built
# from libs/<name>/) or a helper program they start (programs/<name>/): an
# install without it runs with that part missing and says so only in a log.
cmake_minimum_required(VERSION 3.25)
file(GLOB_RECURSE sources ${SOURCE}/common/*.cpp ${SOURCE}/gateway/*.cpp ${SOURCE}/relay/*.cpp)
set(needed "")
foreach(file ${sources})
  if(file MATCHES "_test\\.cpp$")
    continue()
  endif()
  file(STRINGS ${file} lines REGEX "(LoadProductLibrary\\(|(Bind|Load)\\(g_[a-z_]+, )\"[a-z]+\"")
  foreach(line ${lines})
    string(REGEX MATCH "\"([a-z]+)\"" _ "${line}")
    if(EXISTS ${SOURCE}/libs/${CMAKE_MATCH_1}/CMakeLists.txt)
      list(APPEND needed ${CMAKE_MATCH_1})
    endif()
  endforeach()
endforeach()
file(GLOB helpers RELATIVE ${SOURCE}/programs ${SOURCE}/programs/*/CMakeLists.txt)
foreach(helper ${helpers})
  get_filename_component(name ${helper} DIRECTORY)
  list(APPEND needed ${name})
endforeach()
list(REMOVE_DUPLICATES needed)
string(REPLACE "," ";" DEPS "${DEPS}")
set(missing "")
foreach(name ${needed})
  if(NOT name IN_LIST DEPS)
    list(APPEND missing ${name})
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "the programs target does not build: ${missing}")
endif()
message(STATUS "the programs target builds: ${needed}")
