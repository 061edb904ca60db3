# cmake -DFROM=<file> -DTO=<file> -P copy_if_missing.cmake
# Copies a starting file into place only when none is there: the one there
# may be an operator's edited copy, which a new build keeps.
cmake_minimum_required(VERSION 3.25)
if(NOT EXISTS "${TO}")
  get_filename_component(folder "${TO}" DIRECTORY)
  file(MAKE_DIRECTORY "${folder}")
  file(COPY_FILE "${FROM}" "${TO}")
endif()
