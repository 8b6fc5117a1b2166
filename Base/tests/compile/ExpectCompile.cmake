# cmake -P: compiles SOURCE with -DCASE=<CASE> and checks the outcome.
# EXPECT empty: the file must compile; otherwise the compiler's output must name EXPECT.
execute_process(
  COMMAND ${COMPILER} -std=c++20 -fsyntax-only -I${SOURCE_DIR} -DCASE=${CASE} ${SOURCE}
  RESULT_VARIABLE rc
  OUTPUT_VARIABLE out
  ERROR_VARIABLE out)
if(EXPECT STREQUAL "")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "case ${CASE} should compile:\n${out}")
  endif()
elseif(rc EQUAL 0)
  message(FATAL_ERROR "case ${CASE} compiled; expected the build to stop with ${EXPECT}")
elseif(NOT out MATCHES "format_error::${EXPECT}")
  message(FATAL_ERROR "case ${CASE} failed, but not with ${EXPECT}:\n${out}")
endif()
