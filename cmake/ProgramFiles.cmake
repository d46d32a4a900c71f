# The files the programs find in their program directory: the simulation
# kernel files and the help text. Once a user has put a file of such a name
# there (the maker's kernel file for real boards, an edited help text), it is
# the user's, and no configure may take it away. So a shipped file is placed
# only where none is, and replaced only while the file there is still the
# build's own unchanged copy; a record of what was placed, kept in the
# directory's .kx4-placed/, tells the two apart.

# True when Path names a regular file this process may read. Hashing a FIFO
# would wait for a writer, and a file that cannot be read would stop the
# configure; a test that was ended half-way can leave either behind.
function(_kx4_is_readable_regular_file path out)
  execute_process(COMMAND sh -c "[ -f \"$1\" ] && [ -r \"$1\" ]" sh "${path}"
                  RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
  if(result EQUAL 0)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# kx4_place_program_files(<dir> <file>...): places each file in Dir under its
# own name.
function(kx4_place_program_files dir)
  set(records ${dir}/.kx4-placed)
  foreach(source IN LISTS ARGN)
    get_filename_component(name ${source} NAME)
    set(dest ${dir}/${name})
    set(record ${records}/${name}.sha256)
    # A changed shipped file then arrives with the next build, not only with
    # the next configure someone starts by hand.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
    file(SHA256 ${source} shipped)
    set(placed "")
    set(present "")
    if(EXISTS ${record})
      file(READ ${record} placed)
      string(STRIP "${placed}" placed)
    endif()

    # IS_SYMLINK comes first: EXISTS is false for a link that points nowhere,
    # and a link is the user's even then.
    set(ours FALSE)
    if(IS_SYMLINK ${dest})
      set(why "a link")
    elseif(NOT EXISTS ${dest})
      set(ours TRUE)
    elseif(IS_DIRECTORY ${dest})
      set(why "a directory")
    else()
      _kx4_is_readable_regular_file(${dest} regular)
      if(NOT regular)
        set(why "not a regular file that can be read")
      else()
        file(SHA256 ${dest} present)
        # Equal to the shipped file it is the build's copy even without a
        # record (a build directory from before the records were kept).
        if(present STREQUAL shipped OR (NOT placed STREQUAL "" AND present STREQUAL placed))
          set(ours TRUE)
        else()
          set(why "not the copy the build put there")
        endif()
      endif()
    endif()

    if(NOT ours)
      message(STATUS "Program files: ${dest} kept (${why}), ${source} not placed")
      continue()
    endif()
    if(NOT EXISTS ${dest} OR NOT present STREQUAL shipped)
      # Copied beside it first and then renamed over it, so that a configure
      # that breaks off leaves the old file or the new one, never a part.
      set(incoming ${records}/incoming)
      file(REMOVE_RECURSE ${incoming})
      file(COPY ${source} DESTINATION ${incoming})
      file(RENAME ${incoming}/${name} ${dest})
      file(REMOVE_RECURSE ${incoming})
    endif()
    if(NOT placed STREQUAL shipped)
      file(WRITE ${record} "${shipped}\n")
    endif()
  endforeach()
endfunction()

# The simulation kernel files and the help text go next to the built program,
# and next to the window tests, whose program directory is their own.
function(kx4_copy_program_files dir)
  file(GLOB files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/data/*.QPCI ${PROJECT_SOURCE_DIR}/data/README.TXT)
  kx4_place_program_files(${dir} ${files})
endfunction()

# The program files with the block-protocol kernel file cut short after Bytes
# bytes, as a copy that broke off would leave it: a program directory for the
# start-up over a damaged kernel file. The cut file is made in the build tree
# and placed as the others are.
function(kx4_copy_program_files_cut_kernel dir bytes)
  set(kernel ${PROJECT_SOURCE_DIR}/data/KX4KRNL.QPCI)
  file(GLOB files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/data/*.QPCI ${PROJECT_SOURCE_DIR}/data/README.TXT)
  list(REMOVE_ITEM files ${kernel})
  file(READ ${kernel} head LIMIT ${bytes})
  set(cut ${CMAKE_CURRENT_BINARY_DIR}/kernel-cut-${bytes}/KX4KRNL.QPCI)
  # Written only when it changes, as it is one of the configure's inputs.
  set(old "")
  if(EXISTS ${cut})
    file(READ ${cut} old)
  endif()
  if(NOT old STREQUAL head)
    file(WRITE ${cut} "${head}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${kernel})
  kx4_place_program_files(${dir} ${files} ${cut})
endfunction()
