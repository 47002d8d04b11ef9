#include "foreign/fossil/fossil_import_cli.hpp"

namespace yot::fossil::fossil_import_cli {

cli::Exit runSubmanifestImport(std::string_view, std::string_view, std::optional<uint8_t>,
                               std::string_view label, cli::Streams& s, const cli::Ambient&) {
  s.err << "yot " << label << ": not available yet\n";
  return cli::Exit::failure;
}

}  // namespace yot::fossil::fossil_import_cli
