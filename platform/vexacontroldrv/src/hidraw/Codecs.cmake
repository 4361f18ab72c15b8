# Catalogue, report codecs, report-descriptor reader.
