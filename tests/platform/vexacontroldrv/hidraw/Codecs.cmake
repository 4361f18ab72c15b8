# Table tests of the catalogue, the report codecs and the report-descriptor reader.
