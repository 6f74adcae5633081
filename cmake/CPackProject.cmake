# Read by cpack (CPACK_PROJECT_CONFIG_FILE) before it makes the packages:
# their time stamps are the build's date, fixed when the project was
# configured, whether or not SOURCE_DATE_EPOCH is set when cpack runs.
set(ENV{SOURCE_DATE_EPOCH} "${CPACK_PARVELIN_SOURCE_DATE_EPOCH}")
