# Install rules for everything that is not a program (desktop entries, icon, AppStream metainfo,
# manual pages, the Wireshark dissector, tarnctl's shell completion and Ansible collection,
# tarngate's systemd unit and example configuration, copyright and changelog) and CPack's Debian
# package.
# Included after src/, so that it sees which programs the tree builds: tarnctl and tarngate are
# packaged once their targets exist. `cpack -G DEB` (or scripts/package) builds the .deb.
include(GNUInstallDirs)

set(TARN_PACKAGE_NAME "tarn-tools")
set(TARN_PACKAGING_DIR "${PROJECT_SOURCE_DIR}/packaging")
set(TARN_PACKAGING_BUILD_DIR "${PROJECT_BINARY_DIR}/packaging")
set(TARN_DOC_DIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/${TARN_PACKAGE_NAME}")

# Wireshark looks for Lua dissectors in its global plugin folder, which is not versioned and
# lies in the multiarch library folder on Debian (`tshark -G folders`).
if(CMAKE_LIBRARY_ARCHITECTURE)
    set(TARN_WIRESHARK_LUA_DIR "lib/${CMAKE_LIBRARY_ARCHITECTURE}/wireshark/plugins")
else()
    set(TARN_WIRESHARK_LUA_DIR "lib/wireshark/plugins")
endif()

set(TARN_PACKAGED_PROGRAMS tarnconfig tarnflasher tarnsim)
if(TARGET tarnctl)
    install(TARGETS tarnctl)
    list(APPEND TARN_PACKAGED_PROGRAMS tarnctl)
    # bash-completion loads it on the first use of tarnctl.
    install(FILES "${TARN_PACKAGING_DIR}/tarnctl.bash-completion"
        DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions" RENAME tarnctl)
    # The Ansible collection tarn.tools, where Ansible looks without any configuration.
    install(DIRECTORY "${PROJECT_SOURCE_DIR}/ansible/ansible_collections/tarn/tools/"
        DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/ansible/collections/ansible_collections/tarn/tools"
        PATTERN "__pycache__" EXCLUDE
        PATTERN "*.pyc" EXCLUDE
        PATTERN "*.tar.gz" EXCLUDE)
endif()

if(TARGET tarngate)
    install(TARGETS tarngate)
    list(APPEND TARN_PACKAGED_PROGRAMS tarngate)
    # Installed, never enabled or started by the package: the site writes its configuration
    # first. Debian 12 keeps packaged units in /lib, whatever the install prefix.
    install(FILES "${TARN_PACKAGING_DIR}/systemd/tarngate.service" DESTINATION "/lib/systemd/system")
    install(FILES "${TARN_PACKAGING_DIR}/tarngate.yaml" DESTINATION "${TARN_DOC_DIR}/examples")
endif()

# Manual pages and the changelog are compressed as Debian wants them: gzip -9n, so that the
# same sources give the same bytes.
find_program(TARN_GZIP gzip REQUIRED)
set(TARN_COMPRESSED_FILES)
function(tarn_compress source output)
    add_custom_command(OUTPUT "${output}"
        COMMAND ${TARN_GZIP} -9nc "${source}" > "${output}"
        DEPENDS "${source}"
        VERBATIM)
    set(TARN_COMPRESSED_FILES ${TARN_COMPRESSED_FILES} "${output}" PARENT_SCOPE)
endfunction()

foreach(program IN LISTS TARN_PACKAGED_PROGRAMS)
    set(page "${TARN_PACKAGING_BUILD_DIR}/${program}.1.gz")
    tarn_compress("${TARN_PACKAGING_DIR}/man/${program}.1" "${page}")
    install(FILES "${page}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
endforeach()

set(changelog "${TARN_PACKAGING_BUILD_DIR}/changelog.Debian.gz")
tarn_compress("${TARN_PACKAGING_DIR}/changelog.Debian" "${changelog}")
add_custom_target(packaging_files ALL DEPENDS ${TARN_COMPRESSED_FILES})
# Everything the package holds, for scripts/package to build and no more.
add_custom_target(packaged_files)
add_dependencies(packaged_files packaging_files ${TARN_PACKAGED_PROGRAMS})

install(FILES "${changelog}" "${TARN_PACKAGING_DIR}/copyright" DESTINATION "${TARN_DOC_DIR}")

set(TARN_APP_IDS example.tarn.TarnConfig example.tarn.TarnFlasher)
foreach(id IN LISTS TARN_APP_IDS)
    install(FILES "${TARN_PACKAGING_DIR}/${id}.desktop" DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/applications")
    install(FILES "${TARN_PACKAGING_DIR}/${id}.metainfo.xml" DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/metainfo")
endforeach()
install(FILES "${TARN_PACKAGING_DIR}/example.tarn.Tools.svg"
    DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/scalable/apps")

install(FILES "${PROJECT_SOURCE_DIR}/contrib/tarn.lua" DESTINATION "${TARN_WIRESHARK_LUA_DIR}")

# The Debian package.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "${TARN_PACKAGE_NAME}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Tarn")
set(CPACK_PACKAGE_CONTACT "Tarn tools maintainers <support@tarn.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "controller, upgrader and simulator for Tarn Ethernet I/O modules")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION "electronics")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://tarn.example/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "tshark | wireshark, ansible-core, bash-completion")
# The extended description; CPack writes the summary as its first line and indents the rest.
# Its lines are list items: a semicolon in one would split it.
set(TARN_PACKAGE_DESCRIPTION
    "tarnconfig finds Tarn modules by UDP broadcast, gives a module a new address"
    "by its MAC address, and reads and writes its settings, I/O lines, analog"
    "values, I2C bus, UART and web files. tarnflasher checks a boot file against"
    "a module, uploads and verifies it, activates it and uploads a web bundle,"
    "from a window or from its command line. tarnsim simulates modules for tests"
    "and training.")
if(TARGET tarnctl)
    list(APPEND TARN_PACKAGE_DESCRIPTION
        "tarnctl does every module operation from a shell, for scripts and fleets, and"
        "the Ansible collection tarn.tools drives it across a plant's sites.")
endif()
if(TARGET tarngate)
    list(APPEND TARN_PACKAGE_DESCRIPTION
        "tarngate polls modules once each and serves their values over Modbus TCP,"
        "MQTT (with Home Assistant discovery) and Prometheus metrics. Its systemd"
        "unit is installed disabled.")
endif()
list(APPEND TARN_PACKAGE_DESCRIPTION "A Wireshark dissector for the modules' protocol is included.")
list(JOIN TARN_PACKAGE_DESCRIPTION "\n" CPACK_DEBIAN_PACKAGE_DESCRIPTION)
include(CPack)
