# Two self-signed server certificates for the administration face, made at
# build time so that their fingerprints stay the same from run to run: "a" is
# served by default, "b" with --admin-swap-cert, so that tests can show a
# client a changed certificate. Nothing secret is kept in the source tree.
set(LUMVO_ADMIN_CERT_DIR ${PROJECT_BINARY_DIR}/testing/target-server/admin-certs)

# lumvo_admin_certificates(<target>): <target> compiles the administration
# face; it gets the certificates as a dependency and their folder as
# LUMVO_ADMIN_CERT_DIR.
function(lumvo_admin_certificates target)
  find_program(LUMVO_OPENSSL openssl REQUIRED)
  set(dir ${LUMVO_ADMIN_CERT_DIR})
  set(outputs "")
  foreach(which a b)
    add_custom_command(
      OUTPUT ${dir}/admin-${which}.crt ${dir}/admin-${which}.key
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
      # The key apart, where -quiet keeps the generator's progress dots out
      # of the build's output.
      COMMAND ${LUMVO_OPENSSL} genpkey -quiet -algorithm RSA -pkeyopt rsa_keygen_bits:2048
              -out ${dir}/admin-${which}.key
      COMMAND ${LUMVO_OPENSSL} req -x509 -key ${dir}/admin-${which}.key -sha256 -days 3650
              -subj /CN=lumvo-target-admin-${which} -out ${dir}/admin-${which}.crt
      COMMENT "Administration test certificate ${which}"
      VERBATIM)
    list(APPEND outputs ${dir}/admin-${which}.crt ${dir}/admin-${which}.key)
  endforeach()
  add_custom_target(${target}_admin_certificates DEPENDS ${outputs})
  add_dependencies(${target} ${target}_admin_certificates)
  target_compile_definitions(${target} PRIVATE LUMVO_ADMIN_CERT_DIR="${dir}")
endfunction()
