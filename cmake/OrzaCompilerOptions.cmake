# Warnings for every target of the project, and the sanitizer builds used by CI.
option(ORZA_WARNINGS_AS_ERRORS "Treat compiler warnings as errors" OFF)
set(ORZA_SANITIZER "" CACHE STRING "Build everything with a sanitizer: thread, address (with undefined) or empty")

add_library(orza_warnings INTERFACE)
target_compile_options(orza_warnings INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align>
  $<$<COMPILE_LANGUAGE:CUDA>:-Xcompiler=-Wall,-Wextra --Wreorder>)
if(ORZA_WARNINGS_AS_ERRORS)
  target_compile_options(orza_warnings INTERFACE
    $<$<COMPILE_LANGUAGE:CXX>:-Werror>
    $<$<COMPILE_LANGUAGE:CUDA>:-Werror=all-warnings -Xcompiler=-Werror>)
endif()

if(ORZA_SANITIZER STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(ORZA_SANITIZER STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(NOT ORZA_SANITIZER STREQUAL "")
  message(FATAL_ERROR "ORZA_SANITIZER must be thread, address or empty")
endif()

# The fuzzer build instruments every target for libFuzzer's coverage feedback; only the fuzz
# target itself links libFuzzer's main.
if(ORZA_BUILD_FUZZER)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ORZA_BUILD_FUZZER needs clang (libFuzzer): set CMAKE_CXX_COMPILER=clang++")
  endif()
  if(NOT ORZA_BACKEND STREQUAL "host")
    message(FATAL_ERROR "ORZA_BUILD_FUZZER needs the host backend")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
