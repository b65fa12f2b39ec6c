#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class THashBuckets;
class TCustomHashTable;

// The 256-entry character fold map: keys compare through it, codes above 255 compare as they are.
using THashGenTable = uint8_t[256];

// One entry of the table: a key with the caller's Data and Tag.
class THashBucket {
 public:
  THashBucket(THashBuckets* Owner, std::u16string_view Source);
  virtual ~THashBucket() = default;
  THashBucket(const THashBucket&) = delete;
  THashBucket& operator=(const THashBucket&) = delete;

  // Copies Data, the key and Tag; the owner stays.
  void Assign(const THashBucket& Bucket);

  void* Data() const { return FData; }
  void SetData(void* Value) { FData = Value; }
  const std::u16string& Value() const { return FValue; }
  int32_t Len() const { return FLen; }
  int32_t Tag() const { return FTag; }
  void SetTag(int32_t Value) { FTag = Value; }
  THashBuckets* Owner() const { return FOwner; }

 private:
  void* FData = nullptr;
  std::u16string FValue;
  int32_t FLen = 0;
  int32_t FTag = 0;
  THashBuckets* FOwner;
};

// One occupied slot: its chain of buckets in the order they were added.
class THashBuckets {
 public:
  explicit THashBuckets(TCustomHashTable* aOwner) : FOwner(aOwner) {}
  virtual ~THashBuckets() = default;
  THashBuckets(const THashBuckets&) = delete;
  THashBuckets& operator=(const THashBuckets&) = delete;

  THashBucket* Add(std::u16string_view Source);
  // The first bucket whose key equals Source[0, Len) under the owner's fold map, or the owner's
  // DefaultBucket.
  THashBucket* FindBucket(const char16_t* Source, int32_t Len) const;
  // Removes the bucket (its first occurrence) and frees it.
  void Delete(THashBucket* Bucket);
  // Copies the length bounds and a copy of every bucket of Buckets.
  void Assign(const THashBuckets& Buckets);
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  // Index 0 to Count-1; anything else raises std::out_of_range.
  THashBucket* GetItem(int32_t Index) const;
  int32_t MaxLen() const { return FMaxLen; }
  int32_t MinLen() const { return FMinLen; }

 private:
  friend class TCustomHashTable;
  std::vector<std::unique_ptr<THashBucket>> FItems;
  TCustomHashTable* FOwner;
  // The range of key lengths ever added; it only widens.
  int32_t FMaxLen = -1;
  int32_t FMinLen = -1;
};

// A string-keyed table with separate chaining and a fixed number of slots. Keys match through the
// fold map (ASCII case ignored unless CaseSensitive). No locks: readers may share a table that
// nobody changes.
class TCustomHashTable {
 public:
  using TItemEvent = std::function<void(THashBucket*)>;

  explicit TCustomHashTable(int32_t TableSize);
  virtual ~TCustomHashTable();
  TCustomHashTable(const TCustomHashTable&) = delete;
  TCustomHashTable& operator=(const TCustomHashTable&) = delete;

  // No allocation: the bucket for Source[0, Len), or DefaultBucket.
  THashBucket* Lookup(const char16_t* Source, int32_t Len) const;
  THashBucket* Lookup(std::u16string_view Source) const {
    return Lookup(Source.data(), static_cast<int32_t>(Source.size()));
  }
  // No duplicate check: an existing key gets a second bucket behind the first.
  THashBucket* Add(std::u16string_view Source);
  THashBucket* Add(std::u16string_view Source, void* Data);
  // Hash is the slot index itself; an index outside the slots raises std::out_of_range.
  THashBucket* AddHashed(std::u16string_view Source, uint32_t Hash);
  bool Delete(std::u16string_view Source);
  // DefaultBucket and buckets of other tables are not accepted.
  void DeleteBucket(THashBucket* Bucket);
  bool Rename(std::u16string_view OldName, std::u16string_view NewName);
  void Clear();
  void Assign(const TCustomHashTable& Table);
  // The chain of a slot, or null; an index outside the slots raises std::out_of_range.
  THashBuckets* GetHashBuckets(int32_t Index) const;
  // Fills Map from CaseSensitive; a descendant may fold differently. It builds the table's map on
  // the table's first use and again when CaseSensitive changes.
  virtual void InitCharMap(THashGenTable& Map);

  // The slot of Source[0, Len).
  uint32_t Hash(const char16_t* Source, int32_t Len) const;

  THashBucket* DefaultBucket() const { return FDefBucket.get(); }
  int32_t Collisions() const { return FCollisions; }
  int32_t BucketCount() const { return FBucketCount; }
  int32_t Size() const { return static_cast<int32_t>(FItems.size()); }
  int32_t Tag() const { return FTag; }
  void SetTag(int32_t Value) { FTag = Value; }
  const TItemEvent& OnDelete() const { return FOnDelete; }
  void SetOnDelete(TItemEvent Value) { FOnDelete = std::move(Value); }
  bool CaseSensitive() const { return FCaseSensitive; }
  void SetCaseSensitive(bool Value);

 protected:
  // Built by InitCharMap on first use rather than in the constructor, where a descendant's
  // override could not run yet.
  mutable THashGenTable FHashTable;

 private:
  friend class THashBuckets;
  THashBucket* AddToSlot(std::u16string_view Source, uint32_t Slot);
  const uint8_t* CharMap() const;

  std::vector<std::unique_ptr<THashBuckets>> FItems;
  std::unique_ptr<THashBucket> FDefBucket;
  int32_t FCollisions = 0;
  int32_t FBucketCount = 0;
  int32_t FTag = 0;
  bool FCaseSensitive = false;
  TItemEvent FOnDelete;
  mutable std::once_flag FCharMapBuilt;
};

class THashTable : public TCustomHashTable {
 public:
  using TCustomHashTable::TCustomHashTable;
};
