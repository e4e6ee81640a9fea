# What a user sees of semhost validate around its result lines: the status line on a terminal (and
# nothing of it in a pipe), and reproduce lines that run as pasted. Run with -DPROGRAM=<semhost or
# semhost-validate> -DSUBCOMMAND=<validate or empty> -DBIN=<the folder of validate_faults.sem>
# -DSCRATCH=<a folder of its own>.
cmake_minimum_required(VERSION 3.25)

function(fail message)
  message(FATAL_ERROR "${message}")
endfunction()

set(_program ${PROGRAM})
if(SUBCOMMAND)
  list(APPEND _program ${SUBCOMMAND})
endif()

file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH})

# Not a terminal: the results on standard output, nothing at all on standard error.
execute_process(COMMAND ${_program} validate_faults.sem --module Hangs --seed 3 --check 2 --time-limit 2
                WORKING_DIRECTORY ${BIN} OUTPUT_VARIABLE _out ERROR_VARIABLE _err RESULT_VARIABLE _status)
if(NOT _status EQUAL 1 OR NOT _out MATCHES "Hangs: check 2 rates-and-blocks: FAIL")
  fail("a hanging module, in a pipe: exit ${_status}, output:\n${_out}${_err}")
endif()
if(NOT _err STREQUAL "")
  fail("a pipe got a status line on standard error:\n${_err}")
endif()

# A terminal (script gives the program one): while the module hangs the status line names it and its
# check, counting seconds, and it is wiped before the result line.
string(JOIN " " _line ${_program} validate_faults.sem --module Hangs --seed 3 --check 2 --time-limit 3)
execute_process(COMMAND script -qec "${_line}" ${SCRATCH}/typescript WORKING_DIRECTORY ${BIN}
                OUTPUT_VARIABLE _tty RESULT_VARIABLE _status)
if(NOT _tty MATCHES "\rvalidating Hangs: check 2 rates-and-blocks \\(2 s\\)")
  fail("no status line for the hanging check on a terminal:\n${_tty}")
endif()
if(NOT _tty MATCHES "\r +\rHangs: check 2 rates-and-blocks: FAIL")
  fail("the status line is not wiped before the result:\n${_tty}")
endif()
if(_tty MATCHES "FAIL[^\n]*validating")
  fail("a status line after the results:\n${_tty}")
endif()

# Results piped on (through tee, say) while standard error is the terminal: no status line, which the
# piped lines would land behind.
execute_process(COMMAND script -qec "${_line} | cat" ${SCRATCH}/typescript WORKING_DIRECTORY ${BIN}
                OUTPUT_VARIABLE _piped RESULT_VARIABLE _status)
if(NOT _piped MATCHES "Hangs: check 2 rates-and-blocks: FAIL" OR _piped MATCHES "validating")
  fail("results piped on, standard error a terminal:\n${_piped}")
endif()

# A pack in a folder whose name a shell would split or end: each reproduce line, pasted into a shell,
# runs that one check again with the same result.
set(_folder "${SCRATCH}/it's a folder")
file(MAKE_DIRECTORY ${_folder})
file(COPY ${BIN}/validate_faults.sem ${BIN}/validate_faults.json DESTINATION ${_folder})
execute_process(COMMAND ${_program} ${_folder}/validate_faults.sem --module LeavesLastSample --seed 3 --check 1
                        --check 3
                WORKING_DIRECTORY ${BIN} OUTPUT_VARIABLE _out RESULT_VARIABLE _status)
string(REGEX MATCHALL "reproduce: [^\n]*" _lines "${_out}")
list(LENGTH _lines _count)
if(NOT _count EQUAL 1 OR NOT _out MATCHES "2 checks of 1 module: 1 passed, 1 failed")
  fail("expected one failed check of one module and its reproduce line:\n${_out}")
endif()
string(REGEX REPLACE "^reproduce: " "" _pasted "${_lines}")
execute_process(COMMAND sh -c "${_pasted}" WORKING_DIRECTORY ${BIN} OUTPUT_VARIABLE _again
                ERROR_VARIABLE _again_err RESULT_VARIABLE _status)
if(NOT _status EQUAL 1 OR NOT _again MATCHES "LeavesLastSample: check 3 outputs-written: FAIL \\(seed 3\\)"
   OR NOT _again MATCHES "1 check of 1 module: 0 passed, 1 failed")
  fail("the pasted line\n  ${_pasted}\ndid not repeat the failure: exit ${_status}\n${_again}${_again_err}")
endif()

# A module named with bytes a terminal would act on and a quote: shown escaped on every line, and its
# reproduce line, in the $'...' form, pasted into bash, runs that check again.
string(ASCII 27 _escape)
set(_odd "Odd${_escape}[7mly\tNamed's")
set(_shown "Odd\\x1b[7mly\\tNamed's: check 3 outputs-written: FAIL (seed 3)")
execute_process(COMMAND ${_program} ${BIN}/validate_faults.sem --module "${_odd}" --seed 3 --check 3
                WORKING_DIRECTORY ${BIN} OUTPUT_VARIABLE _out ERROR_VARIABLE _err RESULT_VARIABLE _status)
string(FIND "${_out}" "${_shown}" _at)
if(NOT _status EQUAL 1 OR _at EQUAL -1)
  fail("the oddly named module, escaped: exit ${_status}\n${_out}${_err}")
endif()
string(FIND "${_out}" "${_escape}" _raw_escape)
string(FIND "${_out}" "\t" _raw_tab)
if(NOT _raw_escape EQUAL -1 OR NOT _raw_tab EQUAL -1)
  fail("a control byte reached the output:\n${_out}")
endif()
string(REGEX MATCH "reproduce: [^\n]*" _line "${_out}")
string(FIND "${_line}" " --module $'Odd\\033[7mly\\011Named\\'s' --seed 3 --check 3" _at)
if(_at EQUAL -1)
  fail("the reproduce line does not escape the name:\n${_line}")
endif()
string(REGEX REPLACE "^reproduce: " "" _pasted "${_line}")
execute_process(COMMAND bash -c "${_pasted}" WORKING_DIRECTORY ${BIN} OUTPUT_VARIABLE _again
                ERROR_VARIABLE _again_err RESULT_VARIABLE _status)
string(FIND "${_again}" "${_shown}" _at)
if(NOT _status EQUAL 1 OR _at EQUAL -1 OR NOT _again MATCHES "1 check of 1 module: 0 passed, 1 failed")
  fail("the pasted line\n  ${_pasted}\ndid not repeat the failure: exit ${_status}\n${_again}${_again_err}")
endif()
