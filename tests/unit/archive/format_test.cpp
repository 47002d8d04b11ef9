// The container layouts of the release archives, checked against the field
// tables of the formats (expected bytes written out by hand), and the raw
// DEFLATE and gzip framing checked by inflating with zlib.
#include <gtest/gtest.h>

#include <string>

#include "archive/deflate.hpp"
#include "archive/format.hpp"
#include "base/bytes.hpp"
#include "testutil/inflate.hpp"

namespace yot::archive {
namespace {

using artifact::FileMode;

std::string_view field(const Block& b, size_t at, size_t len) { return {b.data() + at, len}; }

std::string inflateRaw(std::string_view in) { return testutil::inflateAll(in, -15); }

TEST(Ustar, HeaderFields) {
  struct Case {
    std::string_view name, prefix, link;
    uint64_t size;
    FileMode mode;
    uint64_t mtime;
    char type;
    std::string_view mode_field, size_field, mtime_field, checksum;
  };
  const Case cases[] = {
      {"top/a.txt", "", "", 5, FileMode::regular, 1700000000, '0', std::string_view("0000644\0", 8),
       std::string_view("00000000005\0", 12), std::string_view("14524770400\0", 12), std::string_view("007565\0 ", 8)},
      {"top/l", "", "../target", 0, FileMode::symlink, 0, '2', std::string_view("0000777\0", 8),
       std::string_view("00000000000\0", 12), std::string_view("00000000000\0", 12), std::string_view("010346\0 ", 8)},
      {"././@LongLink", "", "", 301, FileMode::regular, 0, 'L', std::string_view("0000644\0", 8),
       std::string_view("00000000455\0", 12), std::string_view("00000000000\0", 12), std::string_view("010037\0 ", 8)},
  };
  for (const Case& c : cases) {
    const Block b = ustarHeader(c.name, c.prefix, c.size, tarPermission(c.mode), c.mtime, c.link, c.type);
    SCOPED_TRACE(std::string(c.name));
    EXPECT_EQ(field(b, 0, c.name.size()), c.name);
    EXPECT_EQ(b[c.name.size()], '\0');
    EXPECT_EQ(field(b, 100, 8), c.mode_field);
    EXPECT_EQ(field(b, 108, 8), std::string_view("0000000\0", 8));
    EXPECT_EQ(field(b, 116, 8), std::string_view("0000000\0", 8));
    EXPECT_EQ(field(b, 124, 12), c.size_field);
    EXPECT_EQ(field(b, 136, 12), c.mtime_field);
    EXPECT_EQ(field(b, 148, 8), c.checksum);
    EXPECT_EQ(b[156], c.type);
    EXPECT_EQ(field(b, 157, c.link.size()), c.link);
    EXPECT_EQ(field(b, 257, 8), std::string_view("ustar\0" "00", 8));
    // User and group names, device numbers, prefix and the tail are zero.
    EXPECT_EQ(field(b, 265, 247).find_first_not_of('\0'), std::string_view::npos);
  }
  // A name of exactly 100 bytes fills its field without a NUL; a 100-byte
  // link target likewise; the prefix lands at 345.
  const std::string n100(100, 'n'), l100(100, 'l'), p155(155, 'p');
  const Block b = ustarHeader(n100, p155, 0, 0755, 0, l100, '2');
  EXPECT_EQ(field(b, 0, 100), n100);
  EXPECT_EQ(field(b, 100, 8), std::string_view("0000755\0", 8));
  EXPECT_EQ(field(b, 157, 100), l100);
  EXPECT_EQ(field(b, 345, 155), p155);
  // Sizes and times beyond 11 octal digits are held at the largest value.
  const Block big = ustarHeader("x", "", uint64_t{1} << 40, 0644, uint64_t{1} << 40, "", '0');
  EXPECT_EQ(field(big, 124, 12), std::string_view("77777777777\0", 12));
  EXPECT_EQ(field(big, 136, 12), std::string_view("77777777777\0", 12));
  // Exactly 4 GiB is written as it is.
  const Block four = ustarHeader("x", "", uint64_t{1} << 32, 0644, 0, "", '0');
  EXPECT_EQ(field(four, 124, 12), std::string_view("40000000000\0", 12));
}

TEST(Ustar, Split) {
  const std::string d150(150, 'd'), d160(160, 'd'), f99(99, 'f'), f101(101, 'f');
  struct Case {
    std::string full;
    std::string name, prefix;
    bool long_link;
  };
  const std::string exact100 = "top/" + std::string(96, 'a');
  const std::string only_late = std::string(160, 'a') + "/" + std::string(39, 'b');  // 200 bytes
  const std::string s300 = "top/" + std::string(296, 'c');
  const Case cases[] = {
      {"top/a", "top/a", "", false},
      {exact100, exact100, "", false},
      // 101 to 256 bytes: the last "/" that leaves at most 100 after it.
      {d150 + "/" + f99, f99, d150, false},
      // A "/" past byte 155 is passed over for an earlier one.
      {"top/" + std::string(140, 'd') + "/" + std::string(20, 'y') + "/" + std::string(30, 'f'),
       std::string(20, 'y') + "/" + std::string(30, 'f'), "top/" + std::string(140, 'd'), false},
      // The last "/" at or before byte 155 leaves 101 bytes.
      {"top/" + d150 + "/x/" + f99, "", "", true},
      // The last "/" before byte 155 leaves too much: nothing fits.
      {"top/" + f101 + "/" + f101, "", "", true},
      // The only "/" follows byte 160: the prefix would be too long.
      {only_late, "", "", true},
      {d160 + "/" + f99, "", "", true},
      // Over 256 bytes never splits.
      {s300, "", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.full.size());
    const UstarSplit s = ustarSplit(c.full);
    EXPECT_EQ(s.long_link, c.long_link);
    if (c.long_link) {
      EXPECT_EQ(s.name, std::string_view(c.full).substr(0, 100));
      EXPECT_EQ(s.prefix, "");
    } else {
      EXPECT_EQ(s.name, c.name);
      EXPECT_EQ(s.prefix, c.prefix);
    }
  }
  EXPECT_EQ(only_late.size(), 200u);
}

TEST(Ustar, LongLinkEntry) {
  for (size_t len : {200u, 300u, 511u, 512u}) {
    const std::string full(len, 'z');
    const std::string e = ustarLongLink(full);
    SCOPED_TRACE(len);
    // One header, the name with its NUL, padding to whole blocks.
    EXPECT_EQ(e.size(), 512 + (len + 1 + 511) / 512 * 512);
    EXPECT_EQ(e.substr(0, 14), std::string_view("././@LongLink\0", 14));
    EXPECT_EQ(e[156], 'L');
    EXPECT_EQ(e.substr(512, len), full);
    EXPECT_EQ(e.substr(512 + len).find_first_not_of('\0'), std::string::npos);
  }
  EXPECT_EQ(tarPadding(0), 0u);
  EXPECT_EQ(tarPadding(512), 0u);
  EXPECT_EQ(tarPadding(513), 511u);
  EXPECT_EQ(tarPadding(5), 507u);
}

TEST(Zip, DosDateTime) {
  struct Case {
    uint64_t secs;
    DosDateTime want;
  };
  const Case cases[] = {
      {0, {0, 0x0021}},
      {170812800, {0, 0x0021}},            // 1975-06-01
      {315532799, {0, 0x0021}},            // the last second of 1979
      {315532800, {0, 0x0021}},            // 1980-01-01 00:00:00
      {1709214331, {0x6DAF, 0x585D}},      // 2024-02-29 13:45:31, seconds halved
      {4354819199, {0xBF7D, 0xFF9F}},      // 2107-12-31 23:59:59
      {4354819200, {0xBF7D, 0xFF9F}},      // beyond: the last moment
      {253402300799, {0xBF7D, 0xFF9F}},
  };
  for (const Case& c : cases) EXPECT_EQ(dosDateTime(c.secs), c.want) << c.secs;
}

TEST(Zip, ExternalAttributesAndFlags) {
  EXPECT_EQ(zipExternalAttrs(FileMode::regular), 0x81A40000u);
  EXPECT_EQ(zipExternalAttrs(FileMode::executable), 0x81ED0000u);
  EXPECT_EQ(zipExternalAttrs(FileMode::symlink), 0xA1FF0000u);
  EXPECT_EQ(tarPermission(FileMode::regular), 0644u);
  EXPECT_EQ(tarPermission(FileMode::executable), 0755u);
  EXPECT_EQ(tarPermission(FileMode::symlink), 0777u);
  EXPECT_EQ(zipNameFlags("top/a.txt"), 0x0800);
  EXPECT_EQ(zipNameFlags("top/caf\xc3\xa9"), 0x0800);
  EXPECT_EQ(zipNameFlags("top/caf\xe9"), 0);       // Latin-1, not UTF-8
  EXPECT_EQ(zipNameFlags("\xff\xfetop"), 0);       // a byte-order mark is no UTF-8
  EXPECT_EQ(zipNameFlags("top/\xed\xa0\x80"), 0);  // a surrogate
  EXPECT_EQ(zipNameFlags("top/\xc0\x80"), 0);      // an overlong NUL
  EXPECT_EQ(zipNameFlags("top/\xf4\x90\x80\x80"), 0);  // past U+10FFFF
  EXPECT_EQ(zipNameFlags("top/\xe6\x97\xa5"), 0x0800);
  EXPECT_EQ(zipNameFlags("top/\xf0\x9f\x98\x80"), 0x0800);
  EXPECT_EQ(zipNameFlags("top/\xe6\x97"), 0);          // cut short
}

TEST(Zip, Records) {
  ZipMember m;
  m.path = "top/a";
  m.crc = 0x3610A686;
  m.compressed_size = 5;
  m.uncompressed_size = 5;
  m.local_offset = 0x01020304;
  m.method = 0;
  m.mode = FileMode::executable;
  const DosDateTime when{0x6DAF, 0x585D};
  std::string local;
  writeZipLocal(local, m, when);
  const std::string want_local = std::string("PK\x03\x04", 4) + std::string("\x14\x00\x00\x08\x00\x00", 6) +
                                 "\xAF\x6D\x5D\x58" + "\x86\xA6\x10\x36" + std::string("\x05\0\0\0\x05\0\0\0", 8) +
                                 std::string("\x05\0\0\0", 4) + "top/a";
  EXPECT_EQ(local, want_local);
  EXPECT_EQ(local.size(), kZipLocalSize + 5);

  std::string central;
  writeZipCentral(central, m, when);
  const std::string want_central = std::string("PK\x01\x02", 4) + std::string("\x1E\x03\x14\x00\x00\x08\x00\x00", 8) +
                                   "\xAF\x6D\x5D\x58" + "\x86\xA6\x10\x36" +
                                   std::string("\x05\0\0\0\x05\0\0\0", 8) + std::string("\x05\0\0\0\0\0\0\0\0\0", 10) +
                                   std::string("\0\0\xED\x81", 4) + "\x04\x03\x02\x01" + "top/a";
  EXPECT_EQ(central, want_central);
  EXPECT_EQ(central.size(), kZipCentralSize + 5);

  std::string end;
  writeZipEnd(end, 0, 0, 0);
  EXPECT_EQ(end, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  end.clear();
  writeZipEnd(end, 2, 0x60, 0x1234);
  EXPECT_EQ(end, std::string("PK\x05\x06\0\0\0\0\x02\0\x02\0\x60\0\0\0\x34\x12\0\0\0\0", 22));

  // A name that is not UTF-8 goes without the flag.
  m.path = "top/\xe9";
  local.clear();
  writeZipLocal(local, m, when);
  EXPECT_EQ(local.substr(6, 2), std::string("\0\0", 2));
}

TEST(Deflate, StoredOrDeflated) {
  // Five bytes do not get shorter: with the limit of their own length
  // there is no compressed form.
  EXPECT_FALSE(deflateRaw("hello", 5).has_value());
  const std::string same(100 * 1024, 'a');
  const auto packed = deflateRaw(same, same.size());
  ASSERT_TRUE(packed.has_value());
  EXPECT_LT(packed->size(), 1024u);
  EXPECT_EQ(inflateRaw(*packed), same);
  // Without a limit anything compresses, and inflates back.
  for (std::string_view in : {std::string_view(""), std::string_view("hello"), std::string_view(same)}) {
    const auto out = deflateRaw(in);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(inflateRaw(*out), in);
  }
  // Incompressible bytes give nothing under the limit of their length.
  std::string noise;
  uint32_t x = 12345;
  for (int i = 0; i < 4096; ++i) noise.push_back(static_cast<char>((x = x * 1103515245 + 12345) >> 24));
  EXPECT_FALSE(deflateRaw(noise, noise.size()).has_value());
}

TEST(Gzip, FramingOfZeros) {
  std::string file;
  {
    FileSink sink(&file);
    GzipWriter gz(sink);
    // Fed in pieces of several sizes; the stream does not depend on them.
    const std::string zeros(1024, '\0');
    ASSERT_TRUE(gz.write(std::string_view(zeros).substr(0, 1)));
    ASSERT_TRUE(gz.write(std::string_view(zeros).substr(1, 511)));
    ASSERT_TRUE(gz.write(std::string_view(zeros).substr(512)));
    ASSERT_TRUE(gz.finish());
    ASSERT_TRUE(sink.flush());
  }
  ASSERT_GE(file.size(), 18u);
  EXPECT_EQ(file.substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10));
  // Trailer: CRC-32 of 1,024 zero bytes, then the length.
  EXPECT_EQ(file.substr(file.size() - 8), std::string("\x2e\xaf\xb5\xef\x00\x04\x00\x00", 8));
  EXPECT_EQ(inflateRaw(std::string_view(file).substr(10, file.size() - 18)), std::string(1024, '\0'));

  // One write of everything gives the same file.
  std::string again;
  {
    FileSink sink(&again);
    GzipWriter gz(sink);
    ASSERT_TRUE(gz.write(std::string(1024, '\0')));
    ASSERT_TRUE(gz.finish());
    ASSERT_TRUE(sink.flush());
  }
  EXPECT_EQ(again, file);
}

TEST(Gzip, LargeStreamThroughTheBuffer) {
  // More than the sink's buffer, in and out, with bytes that do not
  // compress away.
  std::string in;
  uint32_t x = 7;
  for (int i = 0; i < 300000; ++i) in.push_back(static_cast<char>((x = x * 1103515245 + 12345) >> 24));
  std::string file;
  FileSink sink(&file);
  GzipWriter gz(sink);
  ASSERT_TRUE(gz.write(in));
  ASSERT_TRUE(gz.finish());
  ASSERT_TRUE(sink.flush());
  EXPECT_EQ(sink.offset(), file.size());
  EXPECT_EQ(inflateRaw(std::string_view(file).substr(10, file.size() - 18)), in);
  EXPECT_EQ(bytes::load32(file.data() + file.size() - 4), in.size());

  // Pieces the size of tar headers and small members, across the writer's
  // gathering buffer, give the same file as one write.
  std::string pieces;
  FileSink sink2(&pieces);
  GzipWriter gz2(sink2);
  for (size_t at = 0, n = 1; at < in.size(); at += n, n = n * 7 % 1500 + 1)
    ASSERT_TRUE(gz2.write(std::string_view(in).substr(at, n)));
  ASSERT_TRUE(gz2.finish());
  ASSERT_TRUE(sink2.flush());
  EXPECT_TRUE(pieces == file);
}

}  // namespace
}  // namespace yot::archive
