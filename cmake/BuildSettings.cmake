# Settings fixed when Tarvik is built. They end up in one generated header,
# build_settings.h, which regenerates whenever one of them changes.
#
# The defaults are placeholders under the reserved .invalid domain, so a build
# that was not given the real servers can never reach anyone's host by chance.
# A real build sets them, for example:
#   cmake -B build -DTARVIK_VENDOR_HOST=gps.vendor.example -DTARVIK_MIRROR_HOST=mirror.maker.example \
#         -DTARVIK_MAKER_SITE=www.maker.example

set(TARVIK_VENDOR_HOST "vendor-server.invalid" CACHE STRING
    "Host name of the GPS vendor's assistance-data server (default: a placeholder)")
set(TARVIK_MIRROR_HOST "mirror-server.invalid" CACHE STRING
    "Host name of the maker's mirror of the assistance-data server (default: a placeholder)")
set(TARVIK_MAKER_SITE "www.maker-site.invalid" CACHE STRING
    "Address of the maker's web site, the caption of the hidden mirror check box (default: a placeholder)")

set(TARVIK_GENERATED_DIR "${PROJECT_BINARY_DIR}/generated")
configure_file(${PROJECT_SOURCE_DIR}/res/build_settings.h.in ${TARVIK_GENERATED_DIR}/build_settings.h @ONLY)
