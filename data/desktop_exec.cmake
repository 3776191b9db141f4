# quorvel_desktop_exec(<out var> <absolute program path>): the program as the Exec key of a
# desktop entry writes it. A plain path stays as it is; any other is quoted, with the
# escapes of the quoting rule doubled for the string rule applied before it, and a literal
# "%" doubled so it is no field code.
function(quorvel_desktop_exec out path)
  if(path MATCHES "^[A-Za-z0-9/._+-]+$")
    set(${out} "${path}" PARENT_SCOPE)
    return()
  endif()
  string(REPLACE "\\" "\\\\\\\\" quoted "${path}")
  string(REPLACE "\"" "\\\\\"" quoted "${quoted}")
  string(REPLACE "`" "\\\\`" quoted "${quoted}")
  string(REPLACE "$" "\\\\$" quoted "${quoted}")
  string(REPLACE "%" "%%" quoted "${quoted}")
  string(REPLACE "\n" "\\n" quoted "${quoted}")
  set(${out} "\"${quoted}\"" PARENT_SCOPE)
endfunction()
