# Writes the vdl man page: the template's written parts, and under COMMANDS
# every command's --help as vdl prints it.
#   cmake -DVDL=<vdl> -DTEMPLATE=<docs/vdl.1.in> -DOUTPUT=<vdl.1> -DVERSION=<x.y.z> -P VdlManPage.cmake
cmake_minimum_required(VERSION 3.25)

# Help text as roff: a preformatted block with backslashes escaped and
# lines that would read as requests kept as text.
function(vdl_roff_block text out)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  set(${out} ".nf\n${text}\n.fi" PARENT_SCOPE)
endfunction()

function(vdl_help out)
  execute_process(COMMAND ${VDL} ${ARGN} --help OUTPUT_VARIABLE help RESULT_VARIABLE status
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${VDL} ${ARGN} --help failed (${status})")
  endif()
  # Usage lines name the program as it was started.
  string(REPLACE "${VDL}" "vdl" help "${help}")
  set(${out} "${help}" PARENT_SCOPE)
endfunction()

vdl_help(main)
# The commands: the lines under "Subcommands:", each "  name  description".
string(REGEX REPLACE ".*\n[Ss][Uu][Bb][Cc][Oo][Mm][Mm][Aa][Nn][Dd][Ss]:\n" "" list "${main}")
string(REPLACE "\n" ";" lines "${list}")
set(commands "")
foreach(line IN LISTS lines)
  if(line MATCHES "^  ([a-z][a-z0-9-]*)")
    list(APPEND commands ${CMAKE_MATCH_1})
  endif()
endforeach()
if(NOT commands)
  message(FATAL_ERROR "no commands found in the output of ${VDL} --help")
endif()

set(sections "")
foreach(command IN LISTS commands)
  vdl_help(help ${command})
  vdl_roff_block("${help}" block)
  string(APPEND sections ".SS vdl ${command}\n${block}\n")
endforeach()

file(READ ${TEMPLATE} page)
string(REPLACE "@VERSION@" "${VERSION}" page "${page}")
string(REPLACE "@COMMANDS@\n" "${sections}" page "${page}")
file(WRITE ${OUTPUT}.new "${page}")
file(RENAME ${OUTPUT}.new ${OUTPUT})
