# The Debian package's own documents, made from the repository's: the copyright file in Debian's
# machine-readable format from LICENSE, and the changelog in Debian's format from CHANGELOG.md.

# The lines of a text file as a list; semicolons are kept as @SEMICOLON@ and blank lines stay.
function(keld_read_lines file out)
  file(READ ${file} text)
  string(REPLACE ";" "@SEMICOLON@" text "${text}")
  string(REGEX REPLACE "\n$" "" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

# keld_debian_copyright(LICENSE OUT): LICENSE holds an MIT licence ("Expat" in Debian's names)
# with one "Copyright (c) YEARS HOLDERS" line; OUT gets the copyright file.
function(keld_debian_copyright license out)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${license})
  keld_read_lines(${license} lines)
  set(holders "")
  set(body "")
  foreach(line IN LISTS lines)
    string(REPLACE "@SEMICOLON@" ";" line "${line}")
    if(line MATCHES "^Copyright \\(c\\) (.+)$")
      set(holders "${CMAKE_MATCH_1}")
    elseif(NOT holders STREQUAL "")
      # After the copyright line comes the licence text, one space in, blank lines as " .".
      if(line STREQUAL "")
        string(APPEND body " .\n")
      else()
        string(APPEND body " ${line}\n")
      endif()
    endif()
  endforeach()
  if(holders STREQUAL "")
    message(FATAL_ERROR "${license} has no \"Copyright (c) ...\" line")
  endif()
  string(REGEX REPLACE "^ \\.\n" "" body "${body}")
  file(WRITE ${out}
       "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
       "Upstream-Name: keld\n"
       "\n"
       "Files: *\n"
       "Copyright: ${holders}\n"
       "License: Expat\n"
       "${body}")
endfunction()

# The date of a changelog trailer: "Tue, 15 Dec 2026 00:00:00 +0000" for 2026 12 15.
function(keld_changelog_date year month day out)
  string(REGEX REPLACE "^0" "" month "${month}")
  string(REGEX REPLACE "^0" "" day "${day}")
  # Sakamoto's rule for the day of the week, 0 for Sunday.
  set(offsets 0 3 2 5 0 3 5 1 4 6 2 4)
  math(EXPR m0 "${month} - 1")
  list(GET offsets ${m0} offset)
  set(y ${year})
  if(month LESS 3)
    math(EXPR y "${year} - 1")
  endif()
  math(EXPR weekday "(${y} + ${y} / 4 - ${y} / 100 + ${y} / 400 + ${offset} + ${day}) % 7")
  set(days Sun Mon Tue Wed Thu Fri Sat)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  list(GET days ${weekday} day_name)
  list(GET months ${m0} month_name)
  set(${out} "${day_name}, ${day} ${month_name} ${year} 00:00:00 +0000" PARENT_SCOPE)
endfunction()

# keld_debian_changelog(CHANGELOG OUT VERSION REVISION MAINTAINER): every "## VERSION (YYYY-MM-DD)"
# section of CHANGELOG, its "- " items and their indented continuation lines, as Debian changelog
# entries, newest first. The newest must be VERSION; it gets REVISION, the older ones revision 1.
function(keld_debian_changelog changelog out version revision maintainer)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${changelog})
  keld_read_lines(${changelog} lines)
  set(text "")
  set(trailer "")
  set(first "")
  foreach(line IN LISTS lines)
    string(REPLACE "@SEMICOLON@" ";" line "${line}")
    if(line MATCHES "^## ([^ ]+) \\(([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])\\)$")
      set(release ${CMAKE_MATCH_1})
      keld_changelog_date(${CMAKE_MATCH_2} ${CMAKE_MATCH_3} ${CMAKE_MATCH_4} date)
      if(first STREQUAL "")
        set(first ${release})
        set(entry "${release}-${revision}")
      else()
        string(APPEND text "${trailer}\n")
        set(entry "${release}-1")
      endif()
      string(APPEND text "keld (${entry}) unstable; urgency=medium\n\n")
      set(trailer "\n -- ${maintainer}  ${date}\n")
    elseif(first STREQUAL "")
      # The title and introduction before the first release.
    elseif(line MATCHES "^- (.+)$")
      string(APPEND text "  * ${CMAKE_MATCH_1}\n")
    elseif(line MATCHES "^  +(.+)$")
      string(APPEND text "    ${CMAKE_MATCH_1}\n")
    elseif(NOT line STREQUAL "")
      message(FATAL_ERROR "${changelog}: not a release heading, an item or its continuation: "
                          "${line}")
    endif()
  endforeach()
  if(NOT first STREQUAL version)
    message(FATAL_ERROR "${changelog}: the newest release is \"${first}\", "
                        "the project's version is ${version}")
  endif()
  string(APPEND text "${trailer}")
  # Debian keeps changelog lines within 80 columns.
  string(REPLACE ";" "@SEMICOLON@" check "${text}")
  string(REPLACE "\n" ";" check "${check}")
  foreach(line IN LISTS check)
    string(LENGTH "${line}" length)
    if(length GREATER 80)
      message(FATAL_ERROR "${changelog}: a line longer than 76 characters: ${line}")
    endif()
  endforeach()
  file(WRITE ${out} "${text}")
endfunction()
