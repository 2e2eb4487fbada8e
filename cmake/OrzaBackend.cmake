# Chooses the backend: `cuda` where nvcc is found and a GPU answers, `host` otherwise. Configure
# says which backend it builds for and why, and warns when a cuda build has no GPU to run on.
include(CheckLanguage)

# Whether a GPU answers: `nvidia-smi -L` succeeds only where a device is listed.
find_program(ORZA_NVIDIA_SMI nvidia-smi)
set(_orza_gpu_answers FALSE)
if(ORZA_NVIDIA_SMI)
  execute_process(COMMAND ${ORZA_NVIDIA_SMI} -L RESULT_VARIABLE _orza_smi_result
                  OUTPUT_QUIET ERROR_QUIET)
  if(_orza_smi_result EQUAL 0)
    set(_orza_gpu_answers TRUE)
    set(_orza_gpu_reason "a GPU answers (nvidia-smi -L)")
  else()
    set(_orza_gpu_reason "no GPU answers (nvidia-smi -L: ${_orza_smi_result})")
  endif()
else()
  set(_orza_gpu_reason "no GPU answers (no nvidia-smi found)")
endif()

check_language(CUDA)
if(CMAKE_CUDA_COMPILER AND _orza_gpu_answers)
  set(_orza_default_backend cuda)
  set(_orza_default_reason "nvcc is found (${CMAKE_CUDA_COMPILER}) and ${_orza_gpu_reason}")
elseif(CMAKE_CUDA_COMPILER)
  set(_orza_default_backend host)
  set(_orza_default_reason "nvcc is found (${CMAKE_CUDA_COMPILER}), but ${_orza_gpu_reason}")
else()
  set(_orza_default_backend host)
  set(_orza_default_reason "no CUDA compiler is found")
endif()

# A value given with -D, or kept in this build directory's cache from an earlier configure, wins.
if(DEFINED CACHE{ORZA_BACKEND})
  set(_orza_backend_given TRUE)
else()
  set(_orza_backend_given FALSE)
endif()
set(ORZA_BACKEND ${_orza_default_backend} CACHE STRING "Where kernels run: cuda (a GPU) or host (CPU threads)")
set_property(CACHE ORZA_BACKEND PROPERTY STRINGS host cuda)
if(NOT ORZA_BACKEND MATCHES "^(host|cuda)$")
  message(FATAL_ERROR "ORZA_BACKEND must be host or cuda, not '${ORZA_BACKEND}'")
endif()

if(NOT _orza_backend_given)
  set(_orza_backend_why "the default here: ${_orza_default_reason}")
elseif(ORZA_BACKEND STREQUAL _orza_default_backend)
  string(CONCAT _orza_backend_why "ORZA_BACKEND=${ORZA_BACKEND}, given or kept in "
         "${CMAKE_BINARY_DIR}/CMakeCache.txt; also the default here: ${_orza_default_reason}")
else()
  string(CONCAT _orza_backend_why "ORZA_BACKEND=${ORZA_BACKEND}, given or kept in "
         "${CMAKE_BINARY_DIR}/CMakeCache.txt; the default here would be "
         "${_orza_default_backend}: ${_orza_default_reason}")
endif()
message(STATUS "orza_hash32 backend: ${ORZA_BACKEND} (${_orza_backend_why})")
if(ORZA_BACKEND STREQUAL "cuda" AND NOT _orza_gpu_answers)
  message(WARNING "orza_hash32: ORZA_BACKEND=cuda, but ${_orza_gpu_reason}. The library builds "
                  "for GPUs, and nothing built here (tests, examples, the Python module) can run "
                  "on this machine. For CPU threads configure with -DORZA_BACKEND=host (a build "
                  "directory keeps its backend until then).")
endif()

if(ORZA_BACKEND STREQUAL "cuda")
  if(NOT CMAKE_CUDA_ARCHITECTURES)
    set(CMAKE_CUDA_ARCHITECTURES 75 90)
  endif()
  enable_language(CUDA)
  find_package(CUDAToolkit REQUIRED)
  # CMake 3.25 predates this nvcc and does not know how it spells C++20; tell it.
  set(CMAKE_CUDA20_STANDARD_COMPILE_OPTION "-std=c++20")
  set(CMAKE_CUDA20_EXTENSION_COMPILE_OPTION "-std=c++20")
  list(APPEND CMAKE_CUDA_COMPILE_FEATURES cuda_std_20)
  set(CMAKE_CUDA_STANDARD 20)
  set(CMAKE_CUDA_STANDARD_REQUIRED ON)
  set(ORZA_BACKEND_IS_CUDA 1)
  set(ORZA_BACKEND_IS_HOST 0)
else()
  set(ORZA_BACKEND_IS_CUDA 0)
  set(ORZA_BACKEND_IS_HOST 1)
endif()

# Sources that see device code. In the cuda backend nvcc compiles them all (device built-ins
# exist only there); in the host backend the host C++ compiler compiles them, .cu files as C++.
function(orza_device_sources)
  foreach(source IN LISTS ARGN)
    if(ORZA_BACKEND STREQUAL "cuda")
      set_source_files_properties(${source} PROPERTIES LANGUAGE CUDA)
    else()
      get_filename_component(extension ${source} LAST_EXT)
      if(extension STREQUAL ".cu")
        set_source_files_properties(${source} PROPERTIES LANGUAGE CXX COMPILE_OPTIONS "-xc++")
      endif()
    endif()
  endforeach()
endfunction()

# The device runtime a target links: the CUDA runtime or the host runtime.
function(orza_link_device_runtime target scope)
  if(ORZA_BACKEND STREQUAL "cuda")
    target_link_libraries(${target} ${scope} CUDA::cudart)
  else()
    target_link_libraries(${target} ${scope} orza::host_runtime)
  endif()
endfunction()
