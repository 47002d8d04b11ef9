// A columnar image comes from a file on disk that anything may have damaged:
// validation must refuse what it cannot vouch for, and every query of a model
// over an image it accepted must stay inside the bytes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "model/repoimage.hpp"
#include "model/repostate.hpp"

using namespace yot;
using repostate::RepoState;
using repostate::Rid;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto owner = std::make_shared<const std::string>(reinterpret_cast<const char*>(data), size);
  auto img = repoimage::Image::load(owner, *owner);
  if (!img) return 0;
  RepoState m(repoimage::trapStore(), "trunk");
  m.adoptImage(repoimage::trapStore(), *img);
  const uint64_t n = m.ridCount();
  // Per-rid queries over every rid (bounded, so that one input stays fast),
  // including the rids just outside the range.
  const uint64_t limit = n < 256 ? n : 256;
  for (Rid rid = 0; rid <= limit + 1; ++rid) {
    (void)m.mtimeOf(rid);
    (void)m.commentOf(rid);
    (void)m.userOf(rid);
    (void)m.picksOf(rid);
    (void)m.tagsOf(rid);
    (void)m.branchValueOf(rid);
    (void)m.isOpenLeaf(rid);
    (void)m.primaryParentOf(rid);
    for (auto it = m.edgesOf(RepoState::EdgeDir::children, rid); it.next();) {
    }
    if (rid >= 1 && rid <= n) {
      (void)m.hashOf(rid);
      (void)m.branchWalk(rid, RepoState::WalkVariant::first_off_branch);
      (void)m.mergeBaseOf(rid, n);
    }
  }
  (void)m.checkinsByMtime();
  (void)m.branches();
  (void)m.tagNames();
  (void)m.resolvedSymbols();
  (void)m.openLeavesOf("trunk");
  for (auto it = m.leaves(); it.next();) {
  }
  for (const char* name : {"tip", "trunk", "sym-trunk", "abcd", "root:trunk", "trunk:2026-08-01", "rid:1"}) {
    (void)m.resolve(name);
  }
  return 0;
}
