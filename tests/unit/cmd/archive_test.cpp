// The archive verbs below the command line: their option scan, which files
// an archive admits and takes, its top-level directory, and the two
// container writers over blobs served from a table.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include <fmt/format.h>

#include "archive/format.hpp"
#include "base/bytes.hpp"
#include "cmd/archive/run.hpp"
#include "testutil/inflate.hpp"

namespace yot::cmd::archive {
namespace {

using W = std::vector<std::string_view>;
using UK = cli::UsageKind;
using artifact::FileMode;

// Checks which fault is kept and which word it names. The first one wins: "x" before "--frob"
// gives extra_argument, and the other order gives unknown_option.
TEST(ArchiveArgs, ScanTable) {
  struct Case {
    W words;
    // No kind means that the scan found no fault.
    std::optional<UK> kind;
    std::string_view word;
  };
  // A value option at the end of the line counts as an empty value, just like "--name=". The word
  // named is then the bare option, while an unknown option such as "--list=1" is named whole.
  const Case cases[] = {
      {{"v", "out.zip"}, std::nullopt, ""},
      {{"v", "o", "x"}, UK::extra_argument, "x"},
      {{"--name"}, UK::empty_value, "--name"},
      {{"v", "o", "--name="}, UK::empty_value, "--name"},
      {{"v", "o", "--include", ""}, UK::empty_value, "--include"},
      {{"v", "o", "--exclude"}, UK::empty_value, "--exclude"},
      {{"--name", "a", "--name=b"}, UK::repeated_option, "--name"},
      {{"--exclude=a", "--exclude", "b"}, UK::repeated_option, "--exclude"},
      {{"--frob", "v", "o", "x"}, UK::unknown_option, "--frob"},
      {{"v", "o", "x", "--frob"}, UK::extra_argument, "x"},
      {{"--name=", "--frob"}, UK::empty_value, "--name"},
      {{"--list=1"}, UK::unknown_option, "--list=1"},
      {{"--", "--name", "-x"}, std::nullopt, ""},
      {{"-", ""}, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    const ArchiveResult r = parseArchiveArgs(c.words);
    SCOPED_TRACE(c.words.empty() ? "" : std::string(c.words.front()));
    // Both must agree before the fault is read below; a mismatch ends the test here instead of
    // reading an empty optional.
    ASSERT_EQ(r.fault.has_value(), c.kind.has_value());
    if (!c.kind) continue;
    EXPECT_EQ(r.fault->kind, *c.kind);
    EXPECT_EQ(r.fault->word, c.word);
  }
  // A value option takes the next word whatever it looks like.
  const ArchiveArgs a = parseArchiveArgs(W{"--name", "-h", "--include=*.c", "--exclude", "--", "v", "o", "--list"}).args;
  // "-h" was consumed as the value of --name, so it asks for no help.
  EXPECT_FALSE(a.help);
  EXPECT_EQ(a.name, "-h");
  EXPECT_EQ(a.include, "*.c");
  // As a value this "--" does not end the options, which is why the later --list still counts.
  EXPECT_EQ(a.exclude, "--");
  EXPECT_EQ(a.version, "v");
  EXPECT_EQ(a.output, "o");
  EXPECT_TRUE(a.list);
  // Operands after "--", and lone "-" and empty words, are operands.
  const ArchiveArgs b = parseArchiveArgs(W{"--", "--list", "-"}).args;
  EXPECT_EQ(b.version, "--list");
  EXPECT_EQ(b.output, "-");
  // After "--" the word "--list" is the version, so the flag stays off.
  EXPECT_FALSE(b.list);
  const ArchiveArgs c = parseArchiveArgs(W{"-", ""}).args;
  EXPECT_EQ(c.version, "-");
  EXPECT_EQ(c.output, "");
  // Help wins over every fault, wherever it is.
  EXPECT_TRUE(parseArchiveArgs(W{"--frob", "a", "b", "c", "-h"}).args.help);
  // Here the fault is a missing value at the very end, after the help request.
  EXPECT_TRUE(parseArchiveArgs(W{"--help", "--name"}).args.help);
}

// A reserved name is refused as any component and in any case, so .YOT and sub/.yot-checkout both
// fail, while .yotx is an ordinary name. Bytes that are not UTF-8 pass. The path limit is 4096
// bytes inclusive.
TEST(ArchiveSelect, AdmitTable) {
  struct Case {
    std::string path;
    Refusal want;
  };
  const Case cases[] = {
      {"a", Refusal::none},
      {"src/a.c", Refusal::none},
      {"caf\xc3\xa9/\xe9", Refusal::none},
      {".yotx/a", Refusal::none},
      {std::string(4096, 'a'), Refusal::none},
      {std::string(4097, 'a'), Refusal::too_long},
      {".yot-cache/x", Refusal::reserved},
      {".YOT", Refusal::reserved},
      {"sub/.yot-checkout", Refusal::reserved},
      {".yot-tmp-1", Refusal::reserved},
      {"../x", Refusal::unsafe},
      {"a/../../x", Refusal::unsafe},
      {"/etc/x", Refusal::unsafe},
      {"a//b", Refusal::unsafe},
      {"a/./b", Refusal::unsafe},
      {"a/", Refusal::unsafe},
      {"a\\b", Refusal::unsafe},
      {std::string("a\0b", 3), Refusal::unsafe},
      {"", Refusal::unsafe},
  };
  // The path is cut to 40 bytes in a failure message, as two rows are over four thousand bytes
  // long.
  for (const Case& c : cases) EXPECT_EQ(admit(c.path), c.want) << c.path.substr(0, 40);

  // Exclude wins over include.
  const std::optional<std::string_view> inc = "*.c", exc = "test/*";
  EXPECT_FALSE(selected("test/a.c", inc, exc));
  // "*" also matches across a slash here: "*.c" takes src/a.c.
  EXPECT_TRUE(selected("src/a.c", inc, exc));
  EXPECT_FALSE(selected("README", inc, exc));
  // Without an include pattern every path that is not excluded is taken.
  EXPECT_TRUE(selected("README", std::nullopt, exc));
  EXPECT_TRUE(selected("README", std::nullopt, std::nullopt));
}

// Finds a path that is a file and also the directory of another member, which could not be
// unpacked. In byte order "-" and "." come before "/", so "a-x" can stand between "a" and "a/b";
// comparing neighbours alone would miss that pair. Sharing a mere prefix, as "a" and "ab/c" do, is
// no clash.
TEST(ArchiveSelect, FileAndDirectory) {
  auto members = [](std::initializer_list<std::string_view> paths) {
    std::vector<Member> out;
    for (auto p : paths) out.push_back({p, "h", FileMode::regular});
    return out;
  };
  EXPECT_EQ(fileAndDirectory(members({"a", "a-b", "a.c", "b/c"})), std::nullopt);
  EXPECT_EQ(fileAndDirectory(members({"a", "a-x", "a/b"})), "a");
  EXPECT_EQ(fileAndDirectory(members({"l", "l/f"})), "l");
  EXPECT_EQ(fileAndDirectory(members({"d/e", "d/e/f/g"})), "d/e");
  EXPECT_EQ(fileAndDirectory(members({"ab/c", "a"})), std::nullopt);
}

// The name comes from the output's last component with one archive suffix taken off, whatever its
// case: dist/release-1.2.tar.gz gives release-1.2, and x.tar.gz.zip loses only .zip. If what
// remains is empty, too long, a dot name or the null device, the first 16 digits of the id are
// used.
TEST(ArchiveTop, DefaultTopDir) {
  const std::string id = "0123456789abcdef0123456789abcdef";
  // One byte over the longest name allowed. With ".zip" added it still fails, because the length
  // that counts is that of the stem.
  const std::string c256(256, 'c');
  struct Case {
    std::optional<std::string> output;
    std::string want;
  };
  const Case cases[] = {
      {"release-1.2.tar.gz", "release-1.2"},
      {"dist/release-1.2.tar.gz", "release-1.2"},
      {"Release.TGZ", "Release"},
      {"out.tar.bz2", "out"},
      {"x.7z", "x.7z"},
      {"a.ZIP", "a"},
      {"a.tar", "a"},
      {"x.tar.gz.zip", "x.tar.gz"},
      {"dir/", "dir"},
      {"dir//", "dir"},
      {".tar.gz", id.substr(0, 16)},
      {".zip", id.substr(0, 16)},
      {"/dev/null", id.substr(0, 16)},
      {"null", id.substr(0, 16)},
      {"", id.substr(0, 16)},
      {std::nullopt, id.substr(0, 16)},
      {"/", id.substr(0, 16)},
      {c256, id.substr(0, 16)},
      {c256 + ".zip", id.substr(0, 16)},
      {"...tar", id.substr(0, 16)},  // would be ".."
      {"..zip", id.substr(0, 16)},   // would be "."
  };
  for (const Case& c : cases)
    EXPECT_EQ(defaultTopDir(c.output ? std::optional<std::string_view>(*c.output) : std::nullopt, id), c.want)
        << c.output.value_or("(none)").substr(0, 40);
  // 255 bytes is the longest name accepted, and the next line is one over.
  EXPECT_TRUE(validTopName(std::string(255, 'n')));
  EXPECT_FALSE(validTopName(std::string(256, 'n')));
  EXPECT_FALSE(validTopName("a/b"));
  EXPECT_FALSE(validTopName(".."));
  EXPECT_FALSE(validTopName(""));
}

// ---- the writers over a table of blobs ----------------------------------------

struct Blobs {
  // std::less<> allows a lookup by string_view without building a string for each hash.
  std::map<std::string, std::string, std::less<>> bytes;
  std::set<std::string, std::less<>> corrupt;
  repository::Result<std::optional<std::string>> operator()(std::string_view hash) const {
    // A corrupt hash is an error, while an unknown one below is a success without a value. The
    // writers have to keep the two apart, since each has its own message.
    if (corrupt.count(hash)) return std::unexpected(repository::Error::Corrupt);
    auto it = bytes.find(hash);
    if (it == bytes.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
};

// What one run of a writer leaves behind: its exit status, the container's bytes and the messages.
struct Outcome {
  cli::Exit status;
  std::string file, err;
};

// Runs one writer over the table and collects everything in memory. The verb's name follows the
// kind, because messages begin with it.
Outcome write(Kind kind, const Blobs& blobs, std::span<const Member> members, uint64_t mtime = 0,
          std::string_view top = "top") {
  Outcome r;
  // The writer and the sink below write through pointers into r, so r is declared before them and
  // outlives both.
  cli::Writer err(&r.err);
  const Job job{blobs, err, kind == Kind::tarball ? "tarball" : "zip", "out", top, members, mtime};
  yot::archive::FileSink sink(&r.file);
  r.status = kind == Kind::tarball ? writeTar(job, sink) : writeZip(job, sink);
  // Flushed before r is returned, so that no message still held by the writer is missing from
  // r.err.
  err.flush();
  return r;
}

std::string gunzip(std::string_view gz) { return testutil::inflateAll(gz, 31); }

TEST(ArchiveWriter, EmptyArchives) {
  const Blobs none;
  const Outcome tar = write(Kind::tarball, none, {});
  ASSERT_EQ(tar.status, cli::Exit::ok);
  // The length is given because the header contains zero bytes; its time field is zero.
  EXPECT_EQ(tar.file.substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10));
  // A tar ends with two zero blocks of 512 bytes, and with no members that is all there is.
  EXPECT_EQ(gunzip(tar.file), std::string(1024, '\0'));
  const Outcome zip = write(Kind::zip, none, {});
  ASSERT_EQ(zip.status, cli::Exit::ok);
  // An empty zip is just the 22-byte end record: its signature and 18 zero bytes for counts,
  // sizes, offset and comment length.
  EXPECT_EQ(zip.file, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
}

// Walks the unpacked tar block by block. The members cover a short name, data that fills a block
// exactly, a link, an empty file, a name split over two fields and one that needs a record of its
// own.
TEST(ArchiveWriter, TarMembers) {
  Blobs blobs;
  blobs.bytes = {{"h1", "hello"}, {"h2", std::string(512, 'x')}, {"h3", "a/target"}, {"h4", ""}};
  // Too long for the 100-byte name field, but it can be split at the slash: 124 bytes go to the
  // prefix and 90 to the name.
  const std::string deep = std::string(120, 'd') + "/" + std::string(90, 'f');  // 215 with "top/"
  // With no slash inside its 300 bytes no split can make this fit, so it takes the long-name
  // record.
  const std::string longest(300, 'n');
  const std::vector<Member> members = {
      {"a.txt", "h1", FileMode::regular}, {"block", "h2", FileMode::executable}, {"link", "h3", FileMode::symlink},
      {"empty", "h4", FileMode::regular}, {deep, "h1", FileMode::regular},       {longest, "h1", FileMode::regular},
  };
  const Outcome r = write(Kind::tarball, blobs, members, 1700000000);
  ASSERT_EQ(r.status, cli::Exit::ok) << r.err;
  const std::string tar = gunzip(r.file);
  // The read position shared by the two lambdas below. Each moves it past what it checked, so the
  // calls have to follow the order of the members.
  size_t at = 0;
  auto header = [&](std::string_view name, std::string_view prefix, uint64_t size, char type, std::string_view mode,
                    std::string_view link = {}) {
    SCOPED_TRACE(std::string(name.substr(0, 20)));
    // A failed ASSERT leaves only this lambda, with the position not moved, so the checks after it
    // may fail too.
    ASSERT_LE(at + 512, tar.size());
    const std::string_view h(tar.data() + at, 512);
    EXPECT_EQ(h.substr(0, name.size()), name);
    // A name that fills all 100 bytes has no terminating zero; the next byte already belongs to
    // the mode.
    if (name.size() < 100) {
      EXPECT_EQ(h[name.size()], '\0');
    }
    EXPECT_EQ(h.substr(100, 7), mode);
    // Sizes are eleven octal digits: 512 is written 00000001000.
    EXPECT_EQ(h.substr(124, 11), ::fmt::format("{:011o}", size));
    // 14524770400 is 1700000000 in octal. The long-name record carries time 0 instead of the
    // archive's time.
    EXPECT_EQ(h.substr(136, 11), type == 'L' ? "00000000000" : "14524770400");
    EXPECT_EQ(h[156], type);
    EXPECT_EQ(h.substr(157, link.size()), link);
    EXPECT_EQ(h.substr(345, prefix.size()), prefix);
    at += 512;
  };
  auto data = [&](std::string_view bytes) {
    EXPECT_EQ(std::string_view(tar).substr(at, bytes.size()), bytes);
    // Data is padded to whole blocks: 5 bytes advance by 512, 512 bytes also by 512 with no extra
    // block, and 0 bytes by nothing.
    at += (bytes.size() + 511) / 512 * 512;
  };
  header("top/a.txt", "", 5, '0', "0000644");
  data("hello");
  header("top/block", "", 512, '0', "0000755");
  data(std::string(512, 'x'));
  // A link has size 0 and no data blocks; its target is in the header's link field.
  header("top/link", "", 0, '2', "0000777", "a/target");
  header("top/empty", "", 0, '0', "0000644");
  header(std::string(90, 'f'), "top/" + std::string(120, 'd'), 5, '0', "0000644");
  data("hello");
  const std::string full = "top/" + longest;
  // The full name is 4 + 300 = 304 bytes, and the size is 305 because the terminating zero is
  // counted.
  header("././@LongLink", "", full.size() + 1, 'L', "0000644");
  data(full + std::string(1, '\0'));
  // The real header follows with the name cut to 100 bytes; a reader replaces it by the name from
  // the record before.
  header(std::string_view(full).substr(0, 100), "", 5, '0', "0000644");
  data("hello");
  // Compares the whole rest of the file, so the end marker must be exactly two blocks with nothing
  // after it.
  EXPECT_EQ(tar.substr(at), std::string(1024, '\0'));
}

// Reads the zip twice: first the local headers in sequence, then the central directory, whose
// entries must point back to the offsets found in the first pass.
TEST(ArchiveWriter, ZipMembers) {
  Blobs blobs;
  const std::string same(100 * 1024, 'a');
  // The link's target is a hundred equal bytes, which would shrink if compressed, yet it is
  // expected to be stored as it is.
  blobs.bytes = {{"h1", "hello"}, {"h2", same}, {"h3", std::string(100, 't')}, {"h4", ""}};
  const std::vector<Member> members = {
      {"five", "h1", FileMode::executable},
      {"big", "h2", FileMode::regular},
      {"link", "h3", FileMode::symlink},
      {"empty", "h4", FileMode::regular},
  };
  // Zip dates begin in 1980, so this earlier time has to be raised to the first date that can be
  // written.
  const Outcome r = write(Kind::zip, blobs, members, 170812800);  // 1975
  ASSERT_EQ(r.status, cli::Exit::ok) << r.err;
  const std::string_view z = r.file;
  // Walk the local headers: method, DOS time and date, sizes.
  struct Want {
    std::string_view name;
    uint16_t method;
    uint32_t size;
    // The upper 16 bits are the Unix mode: 0x81ED is octal 100755, 0x81A4 is 100644 and 0xA1FF is
    // 120777, a symbolic link.
    uint32_t attrs;
  };
  const Want want[] = {{"top/five", 0, 5, 0x81ED0000u},
                       {"top/big", 8, 102400, 0x81A40000u},
                       {"top/link", 0, 100, 0xA1FF0000u},
                       {"top/empty", 0, 0, 0x81A40000u}};
  size_t at = 0;
  std::vector<uint32_t> offsets;
  for (const Want& w : want) {
    SCOPED_TRACE(std::string(w.name));
    offsets.push_back(static_cast<uint32_t>(at));
    ASSERT_EQ(bytes::get32(z, at), 0x04034B50u);
    // Bit 11 marks the name as UTF-8. Bit 3 is clear, so the sizes stand in this header and not
    // after the data; the walk relies on that.
    EXPECT_EQ(bytes::get16(z, at + 6), 0x0800);
    EXPECT_EQ(bytes::get16(z, at + 8), w.method);
    EXPECT_EQ(bytes::get16(z, at + 10), 0);
    // 0x0021 is day 1, month 1 and year 0 counted from 1980.
    EXPECT_EQ(bytes::get16(z, at + 12), 0x0021);
    const uint32_t csize = bytes::get32(z, at + 18);
    EXPECT_EQ(bytes::get32(z, at + 22), w.size);
    if (w.method == 0) {
      EXPECT_EQ(csize, w.size);
    } else {
      EXPECT_LT(csize, w.size);
    }
    EXPECT_EQ(z.substr(at + 30, w.name.size()), w.name);
    // 30 bytes of fixed header, the name and the data. For "top/five" that is 30 + 8 + 5 = 43,
    // where the next header must start; an extra field would break the sum.
    at += 30 + w.name.size() + csize;
  }
  const size_t directory = at;
  for (size_t i = 0; i < std::size(want); ++i) {
    ASSERT_EQ(bytes::get32(z, at), 0x02014B50u);
    // 798 is 3 * 256 + 30: made on Unix, version 3.0. The Unix part is what makes a reader take
    // the attributes below as a file mode.
    EXPECT_EQ(bytes::get16(z, at + 4), 798);
    EXPECT_EQ(bytes::get32(z, at + 38), want[i].attrs);
    EXPECT_EQ(bytes::get32(z, at + 42), offsets[i]);
    at += 46 + want[i].name.size();
  }
  // The end record is 22 bytes without a comment and must finish the file.
  ASSERT_EQ(z.size(), at + 22);
  EXPECT_EQ(bytes::get32(z, at), 0x06054B50u);
  EXPECT_EQ(bytes::get16(z, at + 10), 4);
  EXPECT_EQ(bytes::get32(z, at + 12), at - directory);
  EXPECT_EQ(bytes::get32(z, at + 16), directory);
}

// Each row writes one member. A tar link target has to fit the 100-byte field, so t100 passes and
// t101 fails, while a zip keeps the target as data and takes both. An empty target or one with a
// zero byte is refused, but the same zero byte in a regular file is plain content.
TEST(ArchiveWriter, Refusals) {
  Blobs blobs;
  blobs.bytes = {{"ok", "x"}, {"t100", std::string(100, 't')}, {"t101", std::string(101, 't')}, {"nul", std::string("a\0b", 3)},
                 {"empty", ""}};
  blobs.corrupt = {"bad"};
  struct Case {
    Kind kind;
    Member m;
    // Also the text expected for an accepted member, since success must print nothing.
    std::string err;  // empty: accepted
  };
  const Case cases[] = {
      {Kind::tarball, {"gone", "absent", FileMode::regular}, "yot tarball: content for 'gone' disappeared mid-archive\n"},
      {Kind::zip, {"gone", "absent", FileMode::regular}, "yot zip: content for 'gone' disappeared mid-archive\n"},
      {Kind::tarball, {"b", "bad", FileMode::regular}, "yot tarball: cannot read repository: repository is corrupt\n"},
      {Kind::tarball, {"l", "t100", FileMode::symlink}, ""},
      {Kind::tarball, {"l", "t101", FileMode::symlink}, "yot tarball: 'l' links to a target too long for tar\n"},
      {Kind::zip, {"l", "t101", FileMode::symlink}, ""},
      {Kind::tarball, {"l", "nul", FileMode::symlink},
       "yot tarball: 'l' has an unusable link target; refusing to archive it\n"},
      {Kind::zip, {"l\n", "empty", FileMode::symlink},
       "yot zip: 'l\\n' has an unusable link target; refusing to archive it\n"},
      {Kind::tarball, {"nul", "nul", FileMode::regular}, ""},
  };
  for (const Case& c : cases) {
    const Outcome r = write(c.kind, blobs, std::span(&c.m, 1));
    SCOPED_TRACE(c.err);
    EXPECT_EQ(r.status, c.err.empty() ? cli::Exit::ok : cli::Exit::failure);
    EXPECT_EQ(r.err, c.err);
  }
  // A zip name of 65,536 bytes is refused (TOP, "/" and the path).
  const std::string p65532(65532, 'p'), p65531(65531, 'p');
  // 65532 plus the 4 bytes of "top/" is 65536, one more than a 16-bit length can hold.
  const Member too_long{p65532, "ok", FileMode::regular};
  // A plain comparison, so that a failure does not print the 65,532-byte name.
  EXPECT_TRUE(write(Kind::zip, blobs, std::span(&too_long, 1)).err ==
              "yot zip: '" + p65532 + "' is too long to name in a zip\n");
  // One byte shorter makes exactly 65535, the largest length that fits.
  const Member fits{p65531, "ok", FileMode::regular};
  EXPECT_EQ(write(Kind::zip, blobs, std::span(&fits, 1)).status, cli::Exit::ok);
}

TEST(ArchiveWriter, ZipMemberCount) {
  Blobs blobs;
  blobs.bytes = {{"e", ""}};
  std::vector<std::string> names;
  // One name more than the 16-bit member count can express; the names differ because they are the
  // numbers themselves.
  for (int i = 0; i < 65536; ++i) names.push_back(std::to_string(i));
  std::vector<Member> members;
  for (const auto& n : names) members.push_back({n, "e", FileMode::regular});
  const Outcome over = write(Kind::zip, blobs, members);
  EXPECT_EQ(over.status, cli::Exit::failure);
  EXPECT_EQ(over.err, "yot zip: more members than a zip32 central directory can count\n");
  // Without the last member the count is 65535, which must still be accepted.
  members.pop_back();
  const Outcome full = write(Kind::zip, blobs, members);
  ASSERT_EQ(full.status, cli::Exit::ok);
  // The total count is at offset 10 of the 22-byte end record, hence 12 bytes before the end of
  // the file.
  EXPECT_EQ(bytes::get16(full.file, full.file.size() - 12), 65535);
}

}  // namespace
}  // namespace yot::cmd::archive
