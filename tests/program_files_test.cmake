# What a configure and a build do to the files in a program directory, over
# the real placing code in a tiny project of its own and a scratch program
# directory. Runs as cmake -DMODULE=<cmake/ProgramFiles.cmake>
# -DWORK=<scratch directory> -DGENERATOR=<generator> [-DMAKE_PROGRAM=<its
# program>] -P <this file>.
#
# A shipped file arrives where none is, and a changed shipped file replaces
# the build's own unchanged copy at the next build; a file the user put there
# (the maker's kernel file, an edited help text, a link, a FIFO a test left
# behind) stays as it is, at that build and at the configures after it.
cmake_minimum_required(VERSION 3.20)

set(src ${WORK}/source)
set(bin ${WORK}/build)
set(dir ${WORK}/program)
set(cutdir ${WORK}/program-cut)
set(user ${WORK}/user)
file(REMOVE_RECURSE ${WORK})
file(WRITE ${src}/CMakeLists.txt
  "cmake_minimum_required(VERSION 3.20)\n"
  "project(ProgramFilesProbe NONE)\n"
  "include(\"${MODULE}\")\n"
  "kx4_copy_program_files(\"${dir}\")\n"
  "kx4_copy_program_files_cut_kernel(\"${cutdir}\" 5)\n")

set(failures "")
function(fail what)
  set(failures "${failures}\n  ${what}" PARENT_SCOPE)
endfunction()

function(ship round)
  foreach(name KX4KRNL KX4ZENTRIX KX4USB KX4OLD KX4LOST KX4FIFO)
    file(WRITE ${src}/data/${name}.QPCI "${round} ${name}\r\nS 0000 0001\r\n")
  endforeach()
  file(WRITE ${src}/data/README.TXT "help ${round}\n")
  file(WRITE ${src}/data/99-kx4pci.rules "not a program file ${round}\n")
endfunction()

function(run step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${step}: ${ARGN} gave ${result}\n${out}\n${err}")
  endif()
  set(output "${out}${err}" PARENT_SCOPE)
endfunction()

# Each row: the file, what it must be (FILE with its content, START with how
# it starts, LINK with its target, FIFO), and why.
function(expect step)
  set(rows ${ARGN})
  list(LENGTH rows n)
  math(EXPR last "${n} - 1")
  foreach(i RANGE 0 ${last} 4)
    math(EXPR k "${i} + 1")
    math(EXPR c "${i} + 2")
    math(EXPR w "${i} + 3")
    list(GET rows ${i} path)
    list(GET rows ${k} kind)
    list(GET rows ${c} want)
    list(GET rows ${w} why)
    set(at "${step}: ${path} (${why})")
    if(kind STREQUAL "LINK")
      if(NOT IS_SYMLINK ${path})
        fail("${at}: no longer a link")
      else()
        file(READ_SYMLINK ${path} target)
        if(NOT target STREQUAL want)
          fail("${at}: points to ${target}, not ${want}")
        endif()
      endif()
    elseif(kind STREQUAL "FIFO")
      execute_process(COMMAND sh -c "[ -p \"$1\" ] && [ ! -L \"$1\" ]" sh ${path} RESULT_VARIABLE is_fifo)
      if(NOT is_fifo EQUAL 0)
        fail("${at}: no longer a FIFO")
      endif()
    elseif(IS_SYMLINK ${path} OR NOT EXISTS ${path})
      fail("${at}: missing or a link")
    else()
      # Byte for byte: a plain read would drop the kernel files' CRs. A cut
      # file is checked by how it starts.
      set(limit "")
      if(kind STREQUAL "START")
        string(LENGTH "${want}" length)
        set(limit LIMIT ${length})
      endif()
      file(READ ${path} have HEX ${limit})
      string(HEX "${want}" want_hex)
      if(NOT have STREQUAL want_hex)
        fail("${at}: holds ${have}, not ${want_hex} (\"${want}\")")
      endif()
    endif()
  endforeach()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

# Before the first configure: the user's maker's kernel file, a link to a
# file of the user's, a link that points nowhere, a FIFO, and a copy the
# build made before it kept records of what it placed.
ship(1)
set(maker_kernel "maker's kernel\r\nP 0000 1234\r\n")
file(WRITE ${dir}/KX4KRNL.QPCI "${maker_kernel}")
file(WRITE ${user}/zentrix "maker's four-module kernel\r\n")
file(CREATE_LINK ${user}/zentrix ${dir}/KX4ZENTRIX.QPCI SYMBOLIC)
file(CREATE_LINK ${user}/nowhere ${dir}/KX4LOST.QPCI SYMBOLIC)
run("FIFO" mkfifo ${dir}/KX4FIFO.QPCI)
file(COPY ${src}/data/KX4OLD.QPCI DESTINATION ${dir})

set(make_program "")
if(MAKE_PROGRAM)
  set(make_program -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM})
endif()
run("first configure" ${CMAKE_COMMAND} -S ${src} -B ${bin} -G ${GENERATOR} ${make_program})
string(FIND "${output}" "${dir}/KX4KRNL.QPCI kept" said)
if(said EQUAL -1)
  fail("first configure: says nothing of the kept ${dir}/KX4KRNL.QPCI:\n${output}")
endif()
set(kept
  ${dir}/KX4KRNL.QPCI FILE "${maker_kernel}" "the user's before any configure"
  ${dir}/KX4ZENTRIX.QPCI LINK ${user}/zentrix "the user's link"
  ${user}/zentrix FILE "maker's four-module kernel\r\n" "the file the user's link points to"
  ${dir}/KX4LOST.QPCI LINK ${user}/nowhere "the user's link to nowhere"
  ${dir}/KX4FIFO.QPCI FIFO - "a FIFO")
expect("first configure" ${kept}
  ${dir}/KX4USB.QPCI FILE "1 KX4USB\r\nS 0000 0001\r\n" "missing: placed"
  ${dir}/README.TXT FILE "help 1\n" "missing: placed"
  ${dir}/KX4OLD.QPCI FILE "1 KX4OLD\r\nS 0000 0001\r\n" "the old copy"
  ${cutdir}/KX4KRNL.QPCI START "1 KX4" "the cut kernel file"
  ${cutdir}/KX4USB.QPCI FILE "1 KX4USB\r\nS 0000 0001\r\n" "missing: placed")
if(EXISTS ${dir}/99-kx4pci.rules)
  fail("first configure: the udev rule was placed")
endif()

# The user edits the help text the build put there; then every shipped file
# changes, and a build alone (no configure by hand) brings the changes.
file(WRITE ${dir}/README.TXT "help, as the user wrote it\n")
# In a later second than the configure's files, for file systems that keep
# whole seconds only.
string(TIMESTAMP configured "%s")
string(TIMESTAMP now "%s")
while(now EQUAL configured)
  execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 0.1)
  string(TIMESTAMP now "%s")
endwhile()
ship(2)
run("build" ${CMAKE_COMMAND} --build ${bin})
set(after_change
  ${dir}/README.TXT FILE "help, as the user wrote it\n" "the user's edit of the placed one"
  ${dir}/KX4USB.QPCI FILE "2 KX4USB\r\nS 0000 0001\r\n" "the build's own unchanged copy"
  ${dir}/KX4OLD.QPCI FILE "2 KX4OLD\r\nS 0000 0001\r\n" "the old copy, the build's own"
  ${cutdir}/KX4KRNL.QPCI START "2 KX4" "the cut kernel file"
  ${cutdir}/KX4USB.QPCI FILE "2 KX4USB\r\nS 0000 0001\r\n" "the build's own unchanged copy")
expect("build after the shipped files changed" ${kept} ${after_change})

run("second configure" ${CMAKE_COMMAND} -S ${src} -B ${bin})
expect("second configure" ${kept} ${after_change})

if(failures)
  message(FATAL_ERROR "program files:${failures}")
endif()
