# Builds the Python package's wheel with the backend pyproject.toml names,
# as a PEP 517 front end does without build isolation, from a copy of its
# files in BIN/src (setuptools writes beside what it builds); the wheel
# goes to BIN/dist and its contents, unpacked, to BIN/root, whence they
# are installed. Run by the build: cmake -DPYTHON=... -DSRC=... -DBIN=...
# -P wheel.cmake.
file(REMOVE_RECURSE ${BIN}/src ${BIN}/dist ${BIN}/root)
file(MAKE_DIRECTORY ${BIN}/src ${BIN}/root)
file(COPY ${SRC}/pyproject.toml ${SRC}/README.md DESTINATION ${BIN}/src)
file(COPY ${SRC}/libdd DESTINATION ${BIN}/src FILES_MATCHING
  PATTERN "*.py" PATTERN "py.typed" PATTERN "__pycache__" EXCLUDE)
execute_process(COMMAND ${PYTHON} -c
  "import setuptools.build_meta as b; print(b.build_wheel('${BIN}/dist'))"
  WORKING_DIRECTORY ${BIN}/src RESULT_VARIABLE failed
  OUTPUT_VARIABLE out ERROR_VARIABLE out)
file(WRITE ${BIN}/wheel.log "${out}")
if(failed)
  message(FATAL_ERROR "the wheel was not built:\n${out}")
endif()
file(GLOB wheel ${BIN}/dist/*.whl)
file(ARCHIVE_EXTRACT INPUT ${wheel} DESTINATION ${BIN}/root)
