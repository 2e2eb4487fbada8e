# Installs the build tree into WORK_DIR/prefix, builds the example in EXAMPLE_DIR against it with
# find_package(orza_hash32) and, where kernels can run, runs its program PROGRAM.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${ARGN}\n${output}")
  endif()
  message("${output}")
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/prefix)
# The C++ package only: the Python module goes into wheels, not into the prefix.
if(EXISTS ${WORK_DIR}/prefix/orza_hash)
  message(FATAL_ERROR "cmake --install put the Python module into the prefix: ${WORK_DIR}/prefix/orza_hash")
endif()
run(${CMAKE_COMMAND} -S ${EXAMPLE_DIR} -B ${WORK_DIR}/build
    -DCMAKE_PREFIX_PATH=${WORK_DIR}/prefix -DCMAKE_CUDA_ARCHITECTURES=${CUDA_ARCHITECTURES})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
if(RUN)
  run(${WORK_DIR}/build/${PROGRAM})
endif()
