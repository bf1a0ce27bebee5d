# Compresses a file as Debian wants its documentation: gzip -9n, no name or time inside.
#
# cmake -DGZIP=path -DINPUT=path -DOUTPUT=path -P gzip.cmake
execute_process(COMMAND "${GZIP}" -9n -c "${INPUT}" OUTPUT_FILE "${OUTPUT}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    file(REMOVE "${OUTPUT}")
    message(FATAL_ERROR "gzip could not compress ${INPUT}")
endif()
