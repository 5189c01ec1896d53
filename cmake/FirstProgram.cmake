# Takes the program of README.md's section "A first program" and the output
# the README shows for it, from the README's own text: the first ```cpp block
# after the heading becomes PROGRAM, the first ```text block after that
# becomes OUTPUT. A README without either fails the build and says which.
#
#   cmake -DREADME=README.md -DPROGRAM=first_program.cpp -DOUTPUT=first_program.txt -P FirstProgram.cmake
#
# The text is searched as one string, never split into a CMake list, so the
# program's semicolons and brackets pass through untouched.
file(READ "${README}" text)
set(heading "\n## A first program\n")
string(FIND "${text}" "${heading}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${README} has no section \"A first program\"")
endif()
string(SUBSTRING "${text}" ${at} -1 text)

# The body of the first block fenced as ```<kind> in text, with its last
# newline; text goes on after the block.
function(take_block kind var)
  set(open "\n```${kind}\n")
  string(FIND "${text}" "${open}" start)
  if(start EQUAL -1)
    message(FATAL_ERROR "${README}: the section \"A first program\" has no ```${kind} block")
  endif()
  string(LENGTH "${open}" length)
  math(EXPR start "${start} + ${length}")
  string(SUBSTRING "${text}" ${start} -1 rest)
  string(FIND "${rest}" "\n```\n" stop)
  if(stop EQUAL -1)
    message(FATAL_ERROR "${README}: the ```${kind} block of \"A first program\" is not closed")
  endif()
  math(EXPR stop "${stop} + 1")
  string(SUBSTRING "${rest}" 0 ${stop} block)
  string(SUBSTRING "${rest}" ${stop} -1 rest)
  set(${var} "${block}" PARENT_SCOPE)
  set(text "${rest}" PARENT_SCOPE)
endfunction()

take_block(cpp program)
take_block(text output)
file(WRITE "${PROGRAM}" "${program}")
file(WRITE "${OUTPUT}" "${output}")
