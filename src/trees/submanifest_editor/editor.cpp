// The tree editor's life cycle, its node cache and the loading of one node.
#include <bit>

#include "trees/submanifest_editor.hpp"

namespace yot::submanifest_editor {

namespace {

// The largest k that init() accepts. It bounds the shifts by k elsewhere: 4 << 12 allows 16384
// cards in one inner node.
constexpr uint8_t kMaxK = 12;

// Tells the algorithm by the number of hex digits: 160 bits take 40 and 256 bits take 64. The
// digits themselves are not looked at.
std::optional<artifact::HashAlgo> algoOfLength(size_t n) {
  if (n == 40) return artifact::HashAlgo::sha1;
  if (n == 64) return artifact::HashAlgo::sha3_256;
  return std::nullopt;
}

Error fromStore(log_tree_store::Error e) {
  // Only a missing node keeps its identity. Other store errors become a plain storage failure.
  return e == log_tree_store::Error::MissingNode ? Error::MissingNode : Error::StorageFailure;
}

// What one node costs the budget: its name, its text, everything its parse
// holds and the entry record.
size_t nodeCharge(std::string_view name, const LoadedNode& node) {
  const artifact::Manifest& m = node.manifest;
  // Capacities are counted instead of sizes, because spare slots occupy memory too. The index
  // table is charged separately in loadNode().
  return name.size() + node.bytes.bytes.size() + m.arena_state->heldBytes() +
         m.f.capacity() * sizeof(artifact::FCard) + m.s.capacity() * sizeof(artifact::SCard) + sizeof(CacheEntry);
}

}  // namespace

Result<LoadedBytes> LogTreeStore::load_fn(std::string_view name) {
  auto bytes = store_->load(name);
  if (!bytes) return std::unexpected(fromStore(bytes.error()));
  return LoadedBytes{std::move(*bytes)};
}

Result<void> LogTreeStore::put_fn(std::string_view name, std::string_view bytes) {
  auto r = store_->put(name, bytes);
  if (!r) return std::unexpected(fromStore(r.error()));
  return {};
}

Result<void> LogTreeStore::put_batch_fn(std::span<const StoreBatchNode> nodes) {
  auto r = store_->putBatch(nodes);
  if (!r) return std::unexpected(fromStore(r.error()));
  return {};
}

NodeLease& NodeLease::operator=(NodeLease&& o) noexcept {
  if (this != &o) {
    // The lease held so far has to be given up first, or its cache entry would keep a count nobody
    // lowers and could not be evicted.
    release();
    // Emptying the source keeps the same lease from being counted down twice.
    cached_ = std::exchange(o.cached_, nullptr);
    owned_ = std::move(o.owned_);
  }
  return *this;
}

// Can be called repeatedly, since both pointers are cleared. A cached node stays in the cache and
// may be evicted once its count is 0, while a node owned by the lease is freed.
void NodeLease::release() {
  if (cached_) --cached_->leases;
  cached_ = nullptr;
  owned_.reset();
}

bool Ancestors::contains(std::string_view name) const {
  for (size_t i = 0; i < n; ++i) {
    if (names[i] == name) return true;
  }
  return false;
}

// Returns an extended copy, so sibling branches of a walk do not see each other's names. There
// must be room left in `names`.
Ancestors Ancestors::with(std::string_view name) const {
  Ancestors a = *this;
  a.names[a.n++] = name;
  return a;
}

TreeEditor::TreeEditor(TreeStore& store, TreeFormat format, size_t cache_bytes_max)
    : cache_bytes_max(cache_bytes_max), store_(&store), format_(format) {}

Result<std::unique_ptr<TreeEditor>> TreeEditor::init(TreeStore& store, TreeFormat format, size_t cache_bytes_max) {
  if (const TreeFormat::Tree* t = format.tree(); t && (t->k == 0 || t->k > kMaxK)) {
    return std::unexpected(Error::InvalidFormat);
  }
  return std::unique_ptr<TreeEditor>(new TreeEditor(store, format, cache_bytes_max));
}

TreeEditor::~TreeEditor() = default;

// No lease may be outstanding, as it would point into an entry destroyed here. The index goes
// before the entries it refers to, and the cached nodes go because they came from the previous
// store.
void TreeEditor::rebindStore(TreeStore& store) {
  cache_index = {};
  cache.clear();
  index_capacity = 0;
  cache_bytes = 0;
  store_ = &store;
  invalidateValidatedRoot();
}

void TreeEditor::invalidateValidatedRoot() {
  validated_root.reset();
  validated_root_arena = std::make_unique<artifact::Arena>();
}

size_t TreeEditor::indexTableBytes(size_t capacity) {
  if (capacity == 0) return 0;
  // Adds 24 to 25 bytes per slot and rounds up to a multiple of 8. Capacity 8 gives 224.
  return (25 * capacity + 31) / 8 * 8;
}

// Keeps the table at most about 80 percent full. Capacity 8 serves while fewer than 6 entries are
// held. With 6, `want` is 8 and the capacity becomes 16. An empty cache starts at 8.
size_t TreeEditor::capacityAfterInsert() const {
  const size_t entries = cache.size();
  if (index_capacity * 80 / 100 > entries) return index_capacity;
  const size_t want = (entries + 1) * 100 / 80;
  return std::max<size_t>(8, std::bit_floor(want) << 1);
}

// Makes room by removing unleased entries from the front, which are the oldest insertions, as a
// hit does not reorder them. `incoming` must not exceed cache_bytes_max, or the subtraction wraps
// around. False means that the remaining entries are all leased; what was evicted before that
// stays evicted.
bool TreeEditor::evictFor(size_t incoming) {
  while (cache_bytes > cache_bytes_max - incoming) {
    auto it = cache.begin();
    while (it != cache.end() && it->leases != 0) ++it;
    if (it == cache.end()) return false;
    cache_index.erase(it->name);
    cache_bytes -= it->charge;
    cache.erase(it);
  }
  return true;
}

Result<LoadedNode> TreeEditor::decodeNode(std::string_view name) {
  auto loaded = store_->load_fn(name);
  if (!loaded) return std::unexpected(loaded.error());
  LoadedNode node{std::move(*loaded), {}};
  const std::string_view bytes = node.bytes.bytes;
  // The text has to hash to the name it was requested by. This is checked before parsing, so
  // altered text is reported as malformed whatever it contains.
  if (artifact::artifactName(format_.hash_algo, bytes) != name) return std::unexpected(Error::MalformedNode);
  auto parsed = artifact::parse(bytes);
  if (!parsed) {
    // The reader refuses a sub-manifest with both card kinds or neither;
    // that is a node of no kind, not a damaged one.
    const auto e = parsed.error();
    const bool no_kind = e == artifact::Error::SubmanifestFileAndSCard || e == artifact::Error::SubmanifestEmpty;
    return std::unexpected(no_kind ? Error::WrongNodeType : Error::MalformedNode);
  }
  node.manifest = std::move(*parsed);
  const artifact::Manifest& m = node.manifest;
  if (m.kind != artifact::ArtifactType::submanifest) return std::unexpected(Error::WrongNodeType);
  // True when both lists are empty or both are filled. The cursor relies on exactly one kind when
  // it takes a node's first name or follows its children.
  if (m.f.empty() == m.s.empty()) return std::unexpected(Error::WrongNodeType);
  for (size_t i = 0; i < m.f.size(); ++i) {
    if (!m.f[i].hash) return std::unexpected(Error::MalformedNode);
    // Equal neighbours fail too. Strict order is what the binary searches over cards depend on.
    if (i && artifact::compareBytes(m.f[i - 1].filename, m.f[i].filename) >= 0)
      return std::unexpected(Error::MalformedNode);
  }
  for (size_t i = 1; i < m.s.size(); ++i) {
    if (artifact::compareBytes(m.s[i - 1].filename, m.s[i].filename) >= 0)
      return std::unexpected(Error::MalformedNode);
  }
  return node;
}

// Returns a lease that keeps the node available while it is held. A hit raises the entry's count.
// A miss decodes the node and caches it if the budget allows, and otherwise the lease owns the
// node itself.
Result<NodeLease> TreeEditor::loadNode(std::string_view name) {
  const auto algo = algoOfLength(name.size());
  if (!algo || *algo != format_.hash_algo) return std::unexpected(Error::MalformedNode);
  if (auto hit = cache_index.find(name); hit != cache_index.end()) {
    ++hit->second->leases;
    return NodeLease(&*hit->second);
  }
  auto decoded = decodeNode(name);
  if (!decoded) return std::unexpected(decoded.error());
  auto node = std::make_unique<LoadedNode>(std::move(*decoded));

  const size_t charge = nodeCharge(name, *node);
  // The first insertion takes the table from 0 to 8 slots and so adds 224 bytes to the node's own
  // charge.
  const size_t growth = indexTableBytes(capacityAfterInsert()) - indexTableBytes(index_capacity);
  const size_t incoming = charge + growth;
  // A node that does not fit is still returned, just not cached. The size test has to come before
  // evictFor(), which needs `incoming` within the budget.
  if (cache_bytes_max == 0 || incoming > cache_bytes_max || !evictFor(incoming)) return NodeLease(std::move(node));

  // Insert; the table may have grown less than foreseen if entries were
  // evicted, and the actual growth is what is charged.
  const size_t capacity = capacityAfterInsert();
  cache.push_back(CacheEntry{std::string(name), std::move(*node), 0, charge});
  auto it = std::prev(cache.end());
  try {
    cache_index.emplace(it->name, it);
  } catch (...) {
    // Takes the entry out again, so the list holds no node that the index cannot find.
    cache.pop_back();
    throw;
  }
  cache_bytes += charge + indexTableBytes(capacity) - indexTableBytes(index_capacity);
  index_capacity = capacity;
  cache_high_water = std::max(cache_high_water, cache_bytes);
  it->leases = 1;
  return NodeLease(&*it);
}

}  // namespace yot::submanifest_editor
