// The artifact writer and its card appenders. Every byte written here is
// part of an artifact's name: the card order, the separators, the decimal
// form of the W size and which escape set each card uses.
#include <cstdint>

#include "artifact/artifact.hpp"
#include "artifact/carried_lines.hpp"
#include "artifact/internal.hpp"

namespace yot::artifact {

namespace {

void raw(std::string& buf, char letter, std::string_view arg) {
  buf += letter;
  buf += ' ';
  buf += arg;
  buf += '\n';
}

void fLine(std::string& buf, const FCard& card, bool full) {
  buf += "F ";
  appendEscaped(buf, card.filename, full);
  if (card.hash) {
    buf += ' ';
    buf += *card.hash;
  }
  if (card.perm) {
    buf += ' ';
    buf += *card.perm;
  }
  if (card.old_name) {
    buf += ' ';
    appendEscaped(buf, *card.old_name, full);
  }
  buf += '\n';
}

}  // namespace

void appendZCard(std::string& buf) {
  std::string sum = selfChecksum(buf);
  raw(buf, 'Z', sum);
}

void appendSCard(std::string& buf, const SCard& card) {
  buf += "S ";
  appendEscaped(buf, card.filename, false);
  buf += ' ';
  buf += card.hash;
  buf += '\n';
}

void appendFCard(std::string& buf, const FCard& card) { fLine(buf, card, true); }

void appendFCardTokens(std::string& buf, const FCard& card) { fLine(buf, card, false); }

void appendEscapedCard(std::string& buf, char letter, std::string_view text) {
  buf += letter;
  buf += ' ';
  appendEscaped(buf, text, true);
  buf += '\n';
}

namespace {

// About the length of the text, so that the buffer is sized once: every
// card's arguments and separators, escapes aside.
size_t sizeHint(const Manifest& m, std::span<const FCard> files) {
  auto len = [](const std::optional<std::string_view>& v) { return v ? v->size() + 1 : 0; };
  size_t n = 256;
  for (const auto& f : files) n += 3 + f.filename.size() + len(f.hash) + len(f.perm) + len(f.old_name);
  for (const auto& s : m.s) n += 4 + s.filename.size() + s.hash.size();
  for (const auto& t : m.t) n += 6 + t.name.size() + len(t.target) + len(t.value);
  if (m.c) n += 3 + m.c->comment.size() + m.c->comment.size() / 8;
  if (m.w) n += 24 + m.w->size();
  return n;
}

}  // namespace

namespace {

bool within(std::string_view text, const char* p, size_t n) {
  const auto b = reinterpret_cast<std::uintptr_t>(text.data());
  const auto q = reinterpret_cast<std::uintptr_t>(p);
  return q >= b && q - b <= text.size() && n <= text.size() - (q - b);
}

// The whole line of `text` that `card` was read from, when writing the
// card gives exactly that line: every field views its place in it, one
// space apart, from the "F " at the line's start to its end, and the name
// holds no byte the writer escapes. Empty otherwise.
std::string_view ownLine(std::string_view text, const FCard& card) {
  const std::string_view name = card.filename;
  if (name.empty() || card.old_name || !within(text, name.data(), name.size())) return {};
  const char* b = text.data();
  const char* e = b + text.size();
  const char* start = name.data();
  if (start - b < 2 || start[-2] != 'F' || start[-1] != ' ') return {};
  if (start - b > 2 && start[-3] != '\n') return {};
  const char* q = start + name.size();
  for (const std::optional<std::string_view>& field : {card.hash, card.perm}) {
    if (!field) continue;
    if (q == e || *q != ' ' || field->data() != q + 1 || static_cast<size_t>(e - (q + 1)) < field->size())
      return {};
    q = field->data() + field->size();
  }
  if (q == e || *q != '\n') return {};
  for (const char c : name) {
    switch (c) {
      case '\n': case ' ': case '\\': case '\0': case '\t': case '\v': case '\f': case '\r': return {};
      default: break;
    }
  }
  return std::string_view(start - 2, static_cast<size_t>(q + 1 - (start - 2)));
}

}  // namespace

std::string create(const Manifest& m) { return create(m, m.f); }

std::string create(const Manifest& m, std::span<const FCard> files) { return create(m, files, {}); }

std::string create(const Manifest& m, std::span<const FCard> files, std::string_view earlier) {
  std::string buf;
  buf.reserve(sizeHint(m, files));
  if (m.a) {
    buf += "A ";
    appendEscaped(buf, m.a->name, true);
    buf += ' ';
    appendEscaped(buf, m.a->target, true);
    if (m.a->source) {
      buf += ' ';
      buf += *m.a->source;
    }
    buf += '\n';
  }
  if (m.b) raw(buf, 'B', m.b->hash);
  if (m.c) appendEscapedCard(buf, 'C', m.c->comment);
  if (m.d) raw(buf, 'D', m.d->timestamp);
  if (m.e) {
    buf += "E ";
    buf += m.e->timestamp;
    buf += ' ';
    buf += m.e->technote_id;
    buf += '\n';
  }
  if (earlier.empty()) {
    for (const auto& f : files) appendFCard(buf, f);
  } else {
    // Runs of lines that follow each other in `earlier` go in one append.
    const char* run = nullptr;
    size_t run_len = 0;
    for (const auto& f : files) {
      const std::string_view line = ownLine(earlier, f);
      if (!line.empty() && run && run + run_len == line.data()) {
        run_len += line.size();
        continue;
      }
      if (run) buf.append(run, run_len);
      run = nullptr;
      if (line.empty()) {
        appendFCard(buf, f);
      } else {
        run = line.data();
        run_len = line.size();
      }
    }
    if (run) buf.append(run, run_len);
  }
  if (m.g) raw(buf, 'G', m.g->hash);
  if (m.h) appendEscapedCard(buf, 'H', m.h->title);
  if (m.i) raw(buf, 'I', m.i->hash);
  for (const auto& j : m.j) {
    buf += "J ";
    buf += j.field;
    if (!j.value.empty()) {
      buf += ' ';
      appendEscaped(buf, j.value, true);
    }
    buf += '\n';
  }
  if (m.k) raw(buf, 'K', m.k->ticket_id);
  if (m.l) appendEscapedCard(buf, 'L', m.l->title);
  for (const auto& mc : m.m) raw(buf, 'M', mc.hash);
  if (m.n) appendEscapedCard(buf, 'N', m.n->mimetype);
  for (const auto& p : m.p) {
    buf += 'P';
    if (p.count > 0 && p.parents) {
      buf += ' ';
      buf += *p.parents;
    }
    buf += '\n';
  }
  for (const auto& q : m.q) {
    buf += "Q ";
    buf += q.sign == QSign::cherrypick ? '+' : '-';
    buf += q.target;
    if (q.baseline) {
      buf += ' ';
      buf += *q.baseline;
    }
    buf += '\n';
  }
  if (m.r) raw(buf, 'R', m.r->checksum);
  for (const auto& s : m.s) appendSCard(buf, s);
  for (const auto& t : m.t) {
    buf += "T ";
    buf += tsignChar(t.sign);
    appendEscaped(buf, t.name, true);
    buf += ' ';
    buf += t.target ? *t.target : std::string_view("*");
    if (t.value) {
      buf += ' ';
      appendEscaped(buf, *t.value, true);
    }
    buf += '\n';
  }
  if (m.u) appendEscapedCard(buf, 'U', m.u->login);
  if (m.w) {
    buf += "W ";
    buf += std::to_string(m.w->size());
    buf += '\n';
    buf += *m.w;
    buf += '\n';
  }
  appendZCard(buf);
  return buf;
}

}  // namespace yot::artifact
