# Runs one bench in its quick mode for CTest: the bench must exit 0 (77: skipped) and print its
# "ratio:" line; the figure itself is not judged. Called with -DBENCH=path -DARGS=a;b;c.
execute_process(COMMAND "${BENCH}" --quick ${ARGS}
    RESULT_VARIABLE result
    OUTPUT_VARIABLE output
    ERROR_VARIABLE errors)
message("${output}${errors}")
if(result EQUAL 77)
    message("SKIPPED: ${BENCH} cannot run here")
    return()
endif()
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${BENCH} --quick failed: ${result}")
endif()
if(NOT output MATCHES "(^|\n)ratio: [0-9]")
    message(FATAL_ERROR "${BENCH} --quick printed no ratio line")
endif()
