# Builds the wheel that `pip install .` installs, from the sources with a fresh configure,
# installs it into a folder of its own and imports it from there, away from the source and
# build trees: the package must carry every library it loads.
#   cmake -DPYTHON=... -DSOURCE_DIR=... -DWORK_DIR=... -P check_wheel.cmake
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/dist)

function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "failed (${result}): ${ARGN}")
  endif()
endfunction()

run(${PYTHON} -m pip wheel --no-build-isolation --no-deps --disable-pip-version-check
    --wheel-dir ${WORK_DIR}/dist
    --config-settings=build-dir=${WORK_DIR}/build
    ${SOURCE_DIR})
file(GLOB wheels ${WORK_DIR}/dist/orza_hash-*.whl)
list(LENGTH wheels wheel_count)
if(NOT wheel_count EQUAL 1)
  message(FATAL_ERROR "expected one wheel in ${WORK_DIR}/dist, found: ${wheels}")
endif()
run(${PYTHON} -m pip install --no-deps --disable-pip-version-check --target ${WORK_DIR}/site ${wheels})
run(${CMAKE_COMMAND} -E env PYTHONPATH=${WORK_DIR}/site LD_LIBRARY_PATH=
    ${PYTHON} ${SOURCE_DIR}/python/tests/wheel_smoke.py ${WORK_DIR}/site)
