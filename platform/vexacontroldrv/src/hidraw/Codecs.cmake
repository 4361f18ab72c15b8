# Catalogue, report codecs, report-descriptor reader.
target_sources(zk_vexa_hidraw PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Catalogue.cpp)
