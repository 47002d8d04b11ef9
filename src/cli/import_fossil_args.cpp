/*
 * Turns the words of import-fossil into a source, a directory, a mode, a k and a help flag in a
 * single pass. The first fault fixes kind and word, yet later words still fill args, so help can
 * be set beside a fault and the caller has to look at both.
 */
#include "cli/import_fossil_args.hpp"

#include <charconv>

namespace yot::cli {

ImportFossilResult parseImportFossilArgs(Args args) {
  ImportFossilResult r;
  using Kind = ImportFossilResult::Kind;
  auto fail = [&](Kind kind, std::string_view word) {
    if (r.kind != Kind::ok) return;
    r.kind = kind;
    r.word = word;
  };
  bool operands_only = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    if (!operands_only) {
      if (a == "--") {
        operands_only = true;
        continue;
      }
      if (a == "-h" || a == "--help") {
        r.args.help = true;
        continue;
      }
      if (a == "--k") {
        if (i + 1 == args.size()) {
          fail(Kind::bad_k, a);
          continue;
        }
        // The next word is consumed whatever it looks like, so "--k -h" is a bad k and no help
        // request. The whole word must be a number from 0 to 255: "12x" and "256" both fail.
        const std::string_view v = args[++i];
        uint8_t k = 0;
        auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), k);
        if (v.empty() || ec != std::errc{} || p != v.data() + v.size())
          fail(Kind::bad_k, v);
        else
          r.args.k = k;
        continue;
      }
      if (a == "--compatible" || a == "--submanifest") {
        const auto mode = a == "--compatible" ? ImportFossilMode::compatible : ImportFossilMode::submanifest;
        if (r.args.mode && *r.args.mode != mode)
          fail(Kind::both_modes, a);
        else
          r.args.mode = mode;
        continue;
      }
      if (a.size() >= 2 && a[0] == '-') {
        fail(Kind::unknown_option, a);
        continue;
      }
    }
    if (!r.args.source)
      r.args.source = a;
    else if (!r.args.dir)
      r.args.dir = a;
    else
      fail(Kind::extra_argument, a);
  }
  return r;
}

}  // namespace yot::cli
