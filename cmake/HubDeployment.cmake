# Deployment values of the hub that a build talks to. The default build names a domain under the
# reserved ".invalid" top-level domain and trusts no built-in certificate authority, so that no
# default build reaches a real host; a deployment sets both when it configures.
set(ZELTORANE_HUB_DOMAIN_SUFFIX "zeltorane.invalid"
    CACHE STRING "Domain under which the hubs of the filespaces are named")
set(ZELTORANE_DISCOVERY_HOST ""
    CACHE STRING "Host of the default discovery service (empty: discovery.<hub domain suffix>)")
set(ZELTORANE_HUB_CA_FILE ""
    CACHE FILEPATH "PEM file of the hub's CA certificates, embedded in the build (none when empty)")

if(NOT ZELTORANE_HUB_DOMAIN_SUFFIX MATCHES "^[A-Za-z0-9-]+(\\.[A-Za-z0-9-]+)*$")
  message(FATAL_ERROR "ZELTORANE_HUB_DOMAIN_SUFFIX \"${ZELTORANE_HUB_DOMAIN_SUFFIX}\" is not a "
                      "domain name (labels of letters, digits and hyphens, separated by dots)")
endif()

# Derived while empty, so that a suffix set later moves the discovery host along with it.
set(zt_discovery_host "${ZELTORANE_DISCOVERY_HOST}")
if(zt_discovery_host STREQUAL "")
  set(zt_discovery_host "discovery.${ZELTORANE_HUB_DOMAIN_SUFFIX}")
endif()
if(NOT zt_discovery_host MATCHES "^[A-Za-z0-9-]+(\\.[A-Za-z0-9-]+)*$")
  message(FATAL_ERROR "ZELTORANE_DISCOVERY_HOST \"${ZELTORANE_DISCOVERY_HOST}\" is not a host "
                      "name (labels of letters, digits and hyphens, separated by dots)")
endif()

set(zt_hub_ca_certificates "")
if(NOT ZELTORANE_HUB_CA_FILE STREQUAL "")
  if(NOT EXISTS "${ZELTORANE_HUB_CA_FILE}")
    message(FATAL_ERROR "ZELTORANE_HUB_CA_FILE \"${ZELTORANE_HUB_CA_FILE}\" does not exist")
  endif()
  file(READ "${ZELTORANE_HUB_CA_FILE}" zt_hub_ca_certificates)
  if(NOT zt_hub_ca_certificates MATCHES "-----BEGIN CERTIFICATE-----")
    message(FATAL_ERROR "ZELTORANE_HUB_CA_FILE \"${ZELTORANE_HUB_CA_FILE}\" holds no PEM "
                        "certificate")
  endif()
  if(zt_hub_ca_certificates MATCHES "\\)zt_pem\"")
    message(FATAL_ERROR "ZELTORANE_HUB_CA_FILE \"${ZELTORANE_HUB_CA_FILE}\" cannot be embedded")
  endif()
  set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               "${ZELTORANE_HUB_CA_FILE}")
endif()

# Written only when they change, so that reconfiguring rebuilds nothing.
set(ZT_GENERATED_ROOT "${PROJECT_BINARY_DIR}/Generated")
configure_file("${PROJECT_SOURCE_DIR}/cmake/Templates/HubDomainSuffix.h.in"
               "${ZT_GENERATED_ROOT}/Deployment/HubDomainSuffix.h" @ONLY)
configure_file("${PROJECT_SOURCE_DIR}/cmake/Templates/DiscoveryHost.h.in"
               "${ZT_GENERATED_ROOT}/Deployment/DiscoveryHost.h" @ONLY)
configure_file("${PROJECT_SOURCE_DIR}/cmake/Templates/HubCaCertificates.h.in"
               "${ZT_GENERATED_ROOT}/Deployment/HubCaCertificates.h" @ONLY)

# The generated headers, included as "Deployment/<name>.h".
add_library(ZeltoraneHubDeployment INTERFACE)
target_include_directories(ZeltoraneHubDeployment INTERFACE "${ZT_GENERATED_ROOT}")
