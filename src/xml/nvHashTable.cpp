/*
 * Implements a string-keyed table with separate chaining. A key is hashed through the fold map
 * into one of a fixed number of slots, and each occupied slot holds a THashBuckets chain that owns
 * its THashBucket entries in the order they were added. A lookup runs Hash, then the slot's chain,
 * then FindBucket, and any miss gives the shared default bucket rather than null, so callers
 * compare results with DefaultBucket. CharMap builds the fold map lazily before the first hash or
 * comparison. Every add and delete keeps Collisions and BucketCount in step, and DeleteBucket and
 * Clear call OnDelete before a bucket is freed.
 */
#include "nvHashTable.h"

#include <algorithm>
#include <stdexcept>

namespace {
// Shared by GetItem, AddHashed and GetHashBuckets; the message carries the rejected index, e.g.
// "List index out of bounds (12)".
[[noreturn]] void RaiseIndexError(int64_t index) {
  throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// THashBucket

THashBucket::THashBucket(THashBuckets* Owner, std::u16string_view Source)
    : FValue(Source), FLen(static_cast<int32_t>(Source.size())), FOwner(Owner) {}

// Data is a raw pointer, so after this both buckets refer to the same object; FLen comes along
// with FValue so that Len still matches the key.
void THashBucket::Assign(const THashBucket& Bucket) {
  FData = Bucket.FData;
  FValue = Bucket.FValue;
  FLen = Bucket.FLen;
  FTag = Bucket.FTag;
}

// ---------------------------------------------------------------------------------------------
// THashBuckets

THashBucket* THashBuckets::Add(std::u16string_view Source) {
  FItems.push_back(std::make_unique<THashBucket>(this, Source));
  int32_t len = FItems.back()->Len();
  // The bounds let FindBucket reject a key by its length alone: adding keys of lengths 3, 7 and 5
  // in turn gives MinLen 3, 3, 3 and MaxLen 3, 7, 7. Delete never narrows them.
  if (FMaxLen == -1 || len > FMaxLen) FMaxLen = len;
  if (FMinLen == -1 || len < FMinLen) FMinLen = len;
  return FItems.back().get();
}

THashBucket* THashBuckets::FindBucket(const char16_t* Source, int32_t Len) const {
  THashBucket* miss = FOwner->DefaultBucket();
  // A length outside every key ever added cannot match, so the chain is not walked.
  if (Len < FMinLen || Len > FMaxLen) return miss;
  const uint8_t* map = FOwner->CharMap();
  for (const auto& b : FItems) {
    if (b->Len() != Len) continue;
    const char16_t* k = b->Value().data();
    int32_t i = 0;
    for (; i < Len; ++i) {
      char16_t s = Source[i], c = k[i];
      if (s == c) continue;
      // Units differ: a match is still possible only when both are at most 255 and fold to the
      // same byte, so 'a' and 'A' match when the table ignores case, while units above 255 must be
      // equal.
      if (s > 255 || c > 255 || map[s] != map[c]) break;
    }
    // i reaching Len means every unit matched; the first such bucket wins, so of two buckets with
    // the same key the earlier-added one is found.
    if (i == Len) return b.get();
  }
  return miss;
}

void THashBuckets::Delete(THashBucket* Bucket) {
  // Found by pointer, not by key; a bucket from another chain is ignored. Erasing the unique_ptr
  // frees the bucket.
  auto it = std::find_if(FItems.begin(), FItems.end(), [&](const auto& p) { return p.get() == Bucket; });
  if (it != FItems.end()) FItems.erase(it);
}

void THashBuckets::Assign(const THashBuckets& Buckets) {
  FMaxLen = Buckets.FMaxLen;
  FMinLen = Buckets.FMinLen;
  FItems.clear();
  for (const auto& b : Buckets.FItems) {
    // Each copy is owned by this chain and starts with an empty key; Assign then fills in the key,
    // length, Data and Tag.
    FItems.push_back(std::make_unique<THashBucket>(this, std::u16string_view()));
    FItems.back()->Assign(*b);
  }
}

THashBucket* THashBuckets::GetItem(int32_t Index) const {
  if (Index < 0 || Index >= Count()) RaiseIndexError(Index);
  return FItems[static_cast<size_t>(Index)].get();
}

// ---------------------------------------------------------------------------------------------
// TCustomHashTable

TCustomHashTable::TCustomHashTable(int32_t TableSize)
    : FItems(static_cast<size_t>(std::max(TableSize, 10))),
      FDefBucket(std::make_unique<THashBucket>(nullptr, std::u16string_view())) {}

TCustomHashTable::~TCustomHashTable() {
  // Runs OnDelete for every remaining bucket while the table is still whole.
  Clear();
}

void TCustomHashTable::InitCharMap(THashGenTable& Map) {
  for (int c = 0; c < 256; ++c)
    Map[c] = static_cast<uint8_t>(!FCaseSensitive && c >= 'a' && c <= 'z' ? c - 32 : c);
}

// Readers may share a table, so the first build is guarded; later changes of the map need the
// caller's own exclusion anyway.
const uint8_t* TCustomHashTable::CharMap() const {
  // The const_cast is there because the map is built lazily from const methods such as Hash and
  // Lookup.
  std::call_once(FCharMapBuilt, [this] { const_cast<TCustomHashTable*>(this)->InitCharMap(FHashTable); });
  return FHashTable;
}

void TCustomHashTable::SetCaseSensitive(bool Value) {
  if (Value == FCaseSensitive) return;
  // Spends the once-flag first, so that a later first use cannot run InitCharMap again over the
  // map rebuilt below.
  CharMap();
  FCaseSensitive = Value;
  InitCharMap(FHashTable);
}

// djb2 over the folded units, in unsigned 32-bit arithmetic.
uint32_t TCustomHashTable::Hash(const char16_t* Source, int32_t Len) const {
  const uint8_t* map = CharMap();
  uint32_t h = 5381;
  for (int32_t i = 0; i < Len; ++i) {
    char16_t c = Source[i];
    // Worked through for the key "A" in a 10-slot table: h = 5381 * 33 + 65 = 177638, and 177638 %
    // 10 gives slot 8; with case ignored, "a" folds to 65 too and lands in the same slot. Overflow
    // wraps modulo 2^32.
    h = h * 33 + (c < 256 ? map[c] : c);
  }
  return h % static_cast<uint32_t>(FItems.size());
}

THashBucket* TCustomHashTable::Lookup(const char16_t* Source, int32_t Len) const {
  // A negative length is a miss and is never hashed.
  if (Len < 0) return FDefBucket.get();
  const THashBuckets* chain = FItems[Hash(Source, Len)].get();
  return chain ? chain->FindBucket(Source, Len) : FDefBucket.get();
}

THashBucket* TCustomHashTable::AddToSlot(std::u16string_view Source, uint32_t Slot) {
  auto& chain = FItems[Slot];
  // The first bucket of a slot creates its chain; each further one counts as a collision, so
  // Collisions stays equal to buckets minus occupied slots.
  if (chain)
    ++FCollisions;
  else
    chain = std::make_unique<THashBuckets>(this);
  ++FBucketCount;
  return chain->Add(Source);
}

THashBucket* TCustomHashTable::Add(std::u16string_view Source) {
  return AddToSlot(Source, Hash(Source.data(), static_cast<int32_t>(Source.size())));
}

THashBucket* TCustomHashTable::Add(std::u16string_view Source, void* Data) {
  THashBucket* b = Add(Source);
  b->SetData(Data);
  return b;
}

// The key is stored in the given slot as it is, so Lookup finds it only when Hash computes that
// same slot for it.
THashBucket* TCustomHashTable::AddHashed(std::u16string_view Source, uint32_t Hash) {
  if (Hash >= FItems.size()) RaiseIndexError(Hash);
  return AddToSlot(Source, Hash);
}

void TCustomHashTable::DeleteBucket(THashBucket* Bucket) {
  // The default bucket has no owner, so it is turned away here together with null.
  if (!Bucket || !Bucket->Owner()) return;
  THashBuckets* chain = Bucket->Owner();
  // Scanning the slots confirms that the chain belongs to this table; a bucket from another table
  // leaves everything untouched.
  auto slot = std::find_if(FItems.begin(), FItems.end(), [&](const auto& p) { return p.get() == chain; });
  if (slot == FItems.end()) return;
  // OnDelete sees the bucket before it is freed, with its key and Data still readable.
  if (FOnDelete) FOnDelete(Bucket);
  chain->Delete(Bucket);
  --FBucketCount;
  // An emptied chain frees its slot, so Lookup goes straight to the default bucket; otherwise one
  // collision fewer keeps the count in step.
  if (chain->FItems.empty())
    slot->reset();
  else
    --FCollisions;
}

bool TCustomHashTable::Delete(std::u16string_view Source) {
  // Only the first matching bucket goes; a duplicate key added later stays in the table.
  THashBucket* b = Lookup(Source);
  if (b == FDefBucket.get()) return false;
  DeleteBucket(b);
  return true;
}

bool TCustomHashTable::Rename(std::u16string_view OldName, std::u16string_view NewName) {
  THashBucket* old = Lookup(OldName);
  if (old == FDefBucket.get()) return false;
  // The new bucket is added before the old one is deleted, so Data and Tag can be carried across.
  THashBucket* b = Add(NewName);
  b->SetData(old->Data());
  b->SetTag(old->Tag());
  // The data has moved on: OnDelete must not see it on the old bucket and release it.
  old->SetData(nullptr);
  DeleteBucket(old);
  return true;
}

void TCustomHashTable::Clear() {
  for (auto& chain : FItems) {
    if (!chain) continue;
    // OnDelete sees every bucket of the chain before the whole chain is freed; FItems keeps its
    // size, and its slots become null.
    if (FOnDelete)
      for (const auto& b : chain->FItems) FOnDelete(b.get());
    chain.reset();
  }
  FCollisions = 0;
  FBucketCount = 0;
}

void TCustomHashTable::Assign(const TCustomHashTable& Table) {
  if (&Table == this) return;
  Clear();
  FItems.clear();
  // The slot count comes from Table, so this table can end up with a different number of slots
  // than its constructor was given.
  FItems.resize(Table.FItems.size());
  FDefBucket->Assign(*Table.FDefBucket);
  FTag = Table.FTag;
  // Built first, so that a first build afterwards cannot replace the copy.
  CharMap();
  const uint8_t* map = Table.CharMap();
  // The map is copied byte for byte, not rebuilt, so a descendant's folding in Table carries over.
  std::copy(map, map + sizeof FHashTable, std::begin(FHashTable));
  FCollisions = Table.FCollisions;
  FBucketCount = Table.FBucketCount;
  for (size_t i = 0; i < FItems.size(); ++i) {
    if (!Table.FItems[i]) continue;
    FItems[i] = std::make_unique<THashBuckets>(this);
    // Each chain is copied into the same slot index, so keys keep the slots their hashes gave
    // them.
    FItems[i]->Assign(*Table.FItems[i]);
  }
}

THashBuckets* TCustomHashTable::GetHashBuckets(int32_t Index) const {
  if (Index < 0 || Index >= Size()) RaiseIndexError(Index);
  return FItems[static_cast<size_t>(Index)].get();
}
