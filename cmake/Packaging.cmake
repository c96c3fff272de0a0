# Installation and the Debian package: keld, keld-sandbox, the manual page and the shell
# completion scripts. The page and the scripts are generated at build time by the built keld
# from its own command tree, so they always match the program they are installed with.
include(GNUInstallDirs)

set(KELD_BASH_COMPLETION_DIR "${CMAKE_INSTALL_DATADIR}/bash-completion/completions"
    CACHE STRING "Where the bash completion script is installed, under the prefix")
# Debian's zsh searches vendor-completions under /usr only; a /usr/local install may prefer
# share/zsh/site-functions, which zsh searches there.
set(KELD_ZSH_COMPLETION_DIR "${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions"
    CACHE STRING "Where the zsh completion function is installed, under the prefix")
set(KELD_FISH_COMPLETION_DIR "${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d"
    CACHE STRING "Where the fish completion script is installed, under the prefix")
set(KELD_MAINTAINER "keld developers <keld@korvane.ai>"
    CACHE STRING "The Maintainer field of the Debian package (and of its changelog)")
# Build trees configured before kept the old placeholder, which no mail reaches.
if(KELD_MAINTAINER STREQUAL "keld developers <keld@localhost>")
  set(KELD_MAINTAINER "keld developers <keld@korvane.ai>"
      CACHE STRING "The Maintainer field of the Debian package (and of its changelog)" FORCE)
endif()
set(KELD_DEBIAN_REVISION "1" CACHE STRING "The Debian revision of the package: VERSION-REVISION")

# The package's copyright file and changelog are made from LICENSE and CHANGELOG.md when the
# build is configured (a change to either configures it again).
include(${CMAKE_CURRENT_LIST_DIR}/DebianDocs.cmake)
set(keld_doc ${PROJECT_BINARY_DIR}/share/doc/keld)
keld_debian_copyright(${PROJECT_SOURCE_DIR}/LICENSE ${keld_doc}/copyright)
keld_debian_changelog(${PROJECT_SOURCE_DIR}/CHANGELOG.md ${keld_doc}/changelog.Debian
                      "${PROJECT_VERSION}" "${KELD_DEBIAN_REVISION}" "${KELD_MAINTAINER}")

# The generated files, laid out under the build directory as they are installed.
set(keld_generated ${PROJECT_BINARY_DIR}/share)
set(keld_man ${keld_generated}/man/man1/keld.1)
set(keld_bash ${keld_generated}/bash-completion/completions/keld)
set(keld_zsh ${keld_generated}/zsh/vendor-completions/_keld)
set(keld_fish ${keld_generated}/fish/vendor_completions.d/keld.fish)

# "keld completion man" is the build's own way to the page; users are not offered it.
add_custom_command(
  OUTPUT ${keld_man} ${keld_man}.gz ${keld_bash} ${keld_zsh} ${keld_fish}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${keld_generated}/man/man1
          ${keld_generated}/bash-completion/completions ${keld_generated}/zsh/vendor-completions
          ${keld_generated}/fish/vendor_completions.d
  COMMAND keld completion man > ${keld_man}
  COMMAND gzip -9nc ${keld_man} > ${keld_man}.gz
  COMMAND keld completion bash > ${keld_bash}
  COMMAND keld completion zsh > ${keld_zsh}
  COMMAND keld completion fish > ${keld_fish}
  DEPENDS keld
  COMMENT "Generating the manual page and completion scripts of keld"
  VERBATIM)
add_custom_command(
  OUTPUT ${keld_doc}/changelog.Debian.gz
  COMMAND gzip -9nc ${keld_doc}/changelog.Debian > ${keld_doc}/changelog.Debian.gz
  DEPENDS ${keld_doc}/changelog.Debian
  COMMENT "Compressing the package's changelog"
  VERBATIM)
set(keld_docs_made ${keld_man}.gz ${keld_bash} ${keld_zsh} ${keld_fish}
                   ${keld_doc}/changelog.Debian.gz)
if(TARGET keld-sandbox)
  # The sandbox's page comes from its own option table; "--manual-page" is the build's way to it.
  set(keld_sandbox_man ${keld_generated}/man/man1/keld-sandbox.1)
  add_custom_command(
    OUTPUT ${keld_sandbox_man} ${keld_sandbox_man}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${keld_generated}/man/man1
    COMMAND keld-sandbox --manual-page > ${keld_sandbox_man}
    COMMAND gzip -9nc ${keld_sandbox_man} > ${keld_sandbox_man}.gz
    DEPENDS keld-sandbox
    COMMENT "Generating the manual page of keld-sandbox"
    VERBATIM)
  list(APPEND keld_docs_made ${keld_sandbox_man}.gz)
endif()
add_custom_target(keld_docs ALL DEPENDS ${keld_docs_made})

install(TARGETS keld RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET keld-sandbox)
  install(TARGETS keld-sandbox RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES ${keld_man}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
if(TARGET keld-sandbox)
  install(FILES ${keld_sandbox_man}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
install(FILES ${keld_doc}/copyright ${keld_doc}/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/keld.lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME keld)
install(FILES ${keld_bash} DESTINATION ${KELD_BASH_COMPLETION_DIR})
install(FILES ${keld_zsh} DESTINATION ${KELD_ZSH_COMPLETION_DIR})
install(FILES ${keld_fish} DESTINATION ${KELD_FISH_COMPLETION_DIR})

# cpack (or the "package" target) makes build/keld_<version>_<arch>.deb, installing under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME keld)
set(CPACK_PACKAGE_VENDOR "keld developers")
set(CPACK_PACKAGE_CONTACT "${KELD_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "command-line client for KORVANE disposable e-mail identities")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "keld creates disposable e-mail identities for AI agents on the KORVANE service,\n\
waits for mail to arrive, reads it and extracts verification codes and links,\n\
from a terminal or a script. keld-sandbox is a local stand-in for the service,\n\
for trying keld out.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KELD_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_RELEASE "${KELD_DEBIAN_REVISION}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# No source package: the repository is the source.
set(CPACK_SOURCE_GENERATOR "")
include(CPack)

if(KELD_TESTS)
  add_test(NAME packaging_install
           COMMAND bash ${PROJECT_SOURCE_DIR}/tests/packaging/install_test.sh ${PROJECT_BINARY_DIR})
  set_tests_properties(packaging_install PROPERTIES TIMEOUT 120)
  # Skipped (status 77) where lintian is not installed.
  add_test(NAME packaging_lintian
           COMMAND bash ${PROJECT_SOURCE_DIR}/tests/packaging/lintian_test.sh ${PROJECT_BINARY_DIR})
  set_tests_properties(packaging_lintian PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endif()
