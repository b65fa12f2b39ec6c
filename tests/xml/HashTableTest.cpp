/*
 * Exercises THashTable and the derived TCustomHashTable on several points: slot counts, lookups
 * that fold ASCII case unless the table is case-sensitive, fold maps from descendants and from
 * Assign, duplicate keys in one slot, Rename, Clear and Assign, and the shared EntityTable. Each
 * key hashes to a slot, and that slot's THashBuckets chain keeps its buckets in the order they
 * were added. A lookup returns the first bucket that matches, and a miss returns DefaultBucket
 * instead of null. The OnDelete callback sees each bucket as Delete, Rename, Clear or the
 * destructor releases it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "nvEntityCodec.h"
#include "nvHashTable.h"

namespace {

TEST(HashTable, SlotCount) {
  // Any request below 10 slots, including zero and negative ones, gets 10. Larger requests such as
  // 4797 are kept as asked.
  const std::pair<int32_t, int32_t> cases[] = {{0, 10}, {9, 10}, {-5, 10}, {10, 10}, {4797, 4797}};
  for (auto [asked, made] : cases) EXPECT_EQ(THashTable(asked).Size(), made) << asked;
}

TEST(HashTable, EmptyTableMisses) {
  THashTable t(16);
  EXPECT_EQ(t.Lookup(u"x"), t.DefaultBucket());
  EXPECT_EQ(t.Lookup(u""), t.DefaultBucket());
  EXPECT_FALSE(t.Delete(u"x"));
  EXPECT_EQ(t.BucketCount(), 0);
}

TEST(HashTable, CaseFolding) {
  struct Case {
    bool Sensitive;
    std::u16string Lookup;
    bool Found;
  };
  const Case cases[] = {{false, u"Abc", true},       {false, u"ABC", true}, {false, u"abc", true},
                        {true, u"Abc", true},        {true, u"ABC", false}, {true, u"abc", false},
                        {false, u"\u00c9bc", false}, {false, u"Ab", false}};
  for (const Case& c : cases) {
    THashTable t(101);
    t.SetCaseSensitive(c.Sensitive);
    THashBucket* b = t.Add(u"Abc");
    EXPECT_EQ(t.Lookup(c.Lookup) == b, c.Found) << c.Sensitive << " " << c.Lookup.size();
  }
  // Latin-1 letters are never folded: 233 and 201 stay apart.
  THashTable t(101);
  THashBucket* b = t.Add(u"\u00e9");
  EXPECT_EQ(t.Lookup(u"\u00e9"), b);
  EXPECT_EQ(t.Lookup(u"\u00c9"), t.DefaultBucket());
}

// A table that also folds the Latin-1 letters, unless case-sensitive.
class TLatin1Table : public TCustomHashTable {
 public:
  using TCustomHashTable::TCustomHashTable;
  // The table builds its map on first use and then calls this override. The override keeps the
  // base ASCII fold and lowers 224 to 254 (all but 247) by 32, which makes 233 hash as 201.
  void InitCharMap(THashGenTable& Map) override {
    TCustomHashTable::InitCharMap(Map);
    if (CaseSensitive()) return;
    for (int c = 224; c <= 254; ++c)
      if (c != 247) Map[c] = static_cast<uint8_t>(c - 32);
  }
};

// A descendant's fold map is the one in use from the table's creation on.
TEST(HashTable, DerivedFoldMap) {
  TLatin1Table t(101);
  EXPECT_EQ(t.Hash(u"\u00e9", 1), t.Hash(u"\u00c9", 1));
  THashBucket* b = t.Add(u"caf\u00e9");
  EXPECT_EQ(t.Lookup(u"CAF\u00c9"), b);
  EXPECT_EQ(t.Lookup(u"caf\u00e8"), t.DefaultBucket());

  TLatin1Table sensitive(101);
  // This is set before the first use, so the map, once built, leaves out the Latin-1 fold.
  sensitive.SetCaseSensitive(true);
  THashBucket* e = sensitive.Add(u"\u00e9");
  EXPECT_EQ(sensitive.Lookup(u"\u00e9"), e);
  EXPECT_EQ(sensitive.Lookup(u"\u00c9"), sensitive.DefaultBucket());

  // Assign brings the other table's map, which stays: the descendant's own does not replace it.
  THashTable plain(31);
  TLatin1Table copy(31);
  // Assign brings over plain's ASCII-only map, so é and É stay apart even in a TLatin1Table.
  copy.Assign(plain);
  THashBucket* c = copy.Add(u"\u00e9a");
  EXPECT_EQ(copy.Lookup(u"\u00e9A"), c);
  EXPECT_EQ(copy.Lookup(u"\u00c9a"), copy.DefaultBucket());
  // In the other direction, t's Latin-1 fold comes along and reaches the plain table.
  plain.Assign(t);
  EXPECT_NE(plain.Lookup(u"CAF\u00c9"), plain.DefaultBucket());
}

// The map is built on first use, which may come from several readers at once.
TEST(HashTable, ReadersShareAFreshTable) {
  TLatin1Table t(101);
  std::vector<std::thread> readers;
  std::atomic<int> agreed{0};
  for (int i = 0; i < 4; ++i)
    readers.emplace_back([&] {
      // Any of the four threads may be the first to build the map. Each one counts only if its
      // hashes and its miss agree.
      if (t.Hash(u"caf\u00e9", 4) == t.Hash(u"CAF\u00c9", 4) && t.Lookup(u"x") == t.DefaultBucket()) ++agreed;
    });
  for (auto& r : readers) r.join();
  EXPECT_EQ(agreed, 4);
}

TEST(HashTable, LengthMustMatch) {
  THashTable t(101);
  THashBucket* b = t.Add(u"abcd");
  const char16_t* s = u"abcdef";
  // Only the given number of units is compared. A length of 3 or 6 differs from the stored key of
  // 4, so those lookups miss.
  EXPECT_EQ(t.Lookup(s, 4), b);
  EXPECT_EQ(t.Lookup(s, 3), t.DefaultBucket());
  EXPECT_EQ(t.Lookup(s, 6), t.DefaultBucket());
}

TEST(HashTable, DuplicatesAndCollisions) {
  THashTable t(101);
  // Adding a duplicate does not replace the first one. Both buckets chain in one slot, and each
  // bucket past a slot's first counts as one collision.
  THashBucket* first = t.Add(u"key", reinterpret_cast<void*>(1));
  THashBucket* second = t.Add(u"key", reinterpret_cast<void*>(2));
  EXPECT_EQ(t.BucketCount(), 2);
  EXPECT_EQ(t.Collisions(), 1);
  EXPECT_EQ(t.Lookup(u"key"), first);
  // Delete removes only the first match, which uncovers the second bucket.
  EXPECT_TRUE(t.Delete(u"key"));
  EXPECT_EQ(t.Lookup(u"key"), second);
  EXPECT_EQ(t.Collisions(), 0);

  // Three keys forced into one slot; the last one out empties the slot.
  THashTable h(20);
  // AddHashed places a key in the given slot without hashing it. Three keys in slot 7 make two
  // collisions, with key lengths ranging from 1 to 2.
  THashBucket* a = h.AddHashed(u"a", 7);
  h.AddHashed(u"bb", 7);
  h.AddHashed(u"c", 7);
  EXPECT_EQ(h.Collisions(), 2);
  EXPECT_EQ(h.GetHashBuckets(7)->Count(), 3);
  EXPECT_EQ(h.GetHashBuckets(7)->MinLen(), 1);
  EXPECT_EQ(h.GetHashBuckets(7)->MaxLen(), 2);
  h.DeleteBucket(a);
  EXPECT_EQ(h.Collisions(), 1);
  h.DeleteBucket(h.GetHashBuckets(7)->GetItem(0));
  h.DeleteBucket(h.GetHashBuckets(7)->GetItem(0));
  // Once its last bucket is deleted, the slot holds no chain at all.
  EXPECT_EQ(h.GetHashBuckets(7), nullptr);
  EXPECT_EQ(h.Collisions(), 0);
  EXPECT_EQ(h.BucketCount(), 0);
  // The slot must be within 0 to Size()-1, so 20 and -1 throw.
  EXPECT_THROW(h.AddHashed(u"x", 20), std::out_of_range);
  EXPECT_THROW(h.GetHashBuckets(-1), std::out_of_range);
}

TEST(HashTable, RenameHandsDataOn) {
  int payload = 0;
  std::vector<void*> deletedData;  // outlives the table, whose destructor reports to it
  THashTable t(101);
  t.SetOnDelete([&](THashBucket* b) { deletedData.push_back(b->Data()); });
  THashBucket* old = t.Add(u"old", &payload);
  old->SetTag(7);
  t.Add(u"new");
  EXPECT_FALSE(t.Rename(u"missing", u"x"));
  EXPECT_EQ(t.BucketCount(), 2);
  // The renamed bucket joins the chain behind the existing "new" bucket. The old bucket is
  // released with its data nulled, so OnDelete reports null.
  ASSERT_TRUE(t.Rename(u"old", u"new"));
  // The old bucket was released without its data, which now belongs to the renamed bucket.
  ASSERT_EQ(deletedData.size(), 1u);
  EXPECT_EQ(deletedData[0], nullptr);
  EXPECT_EQ(t.Lookup(u"old"), t.DefaultBucket());
  EXPECT_EQ(t.BucketCount(), 2);
  THashBuckets* chain = t.Lookup(u"new")->Owner();
  ASSERT_EQ(chain->Count(), 2);
  EXPECT_EQ(chain->GetItem(1)->Data(), &payload);
  EXPECT_EQ(chain->GetItem(1)->Tag(), 7);
}

TEST(HashTable, ClearAndAssign) {
  std::vector<std::u16string> order;
  THashTable t(20);
  t.SetOnDelete([&](THashBucket* b) { order.push_back(b->Value()); });
  t.AddHashed(u"s5b", 5);
  t.AddHashed(u"s2", 2);
  t.AddHashed(u"s5a", 5);
  t.SetTag(3);

  THashTable copy(50);
  copy.SetCaseSensitive(true);
  // The copy takes t's size, buckets in chain order, collision count and tag, replacing its own 50
  // slots. It keeps its own CaseSensitive setting.
  copy.Assign(t);
  EXPECT_EQ(copy.Size(), 20);
  EXPECT_EQ(copy.BucketCount(), 3);
  EXPECT_EQ(copy.Collisions(), 1);
  EXPECT_EQ(copy.Tag(), 3);
  EXPECT_EQ(copy.GetHashBuckets(5)->GetItem(1)->Value(), u"s5a");
  EXPECT_TRUE(copy.CaseSensitive());

  // The fold map comes with the copy, CaseSensitive does not.
  THashTable folding(31), sensitive(31);
  folding.Add(u"abc");
  sensitive.SetCaseSensitive(true);
  sensitive.Assign(folding);
  EXPECT_TRUE(sensitive.CaseSensitive());
  // The copied map still folds case, even though the table reports that it is case-sensitive.
  EXPECT_NE(sensitive.Lookup(u"ABC"), sensitive.DefaultBucket());

  t.Clear();
  // Clear releases the slots in ascending order and each chain front to back. The slot count stays
  // as it was.
  EXPECT_EQ(order, (std::vector<std::u16string>{u"s2", u"s5b", u"s5a"}));
  EXPECT_EQ(t.Size(), 20);
  EXPECT_EQ(t.BucketCount(), 0);
  EXPECT_EQ(t.Collisions(), 0);
  EXPECT_EQ(t.Lookup(u"s2"), t.DefaultBucket());
}

TEST(EntityTable, Content) {
  THashTable& t = EntityTable();
  EXPECT_EQ(t.Size(), 4797);
  EXPECT_EQ(t.BucketCount(), 253);
  EXPECT_EQ(t.Collisions(), 0);
  EXPECT_TRUE(t.CaseSensitive());
  EXPECT_EQ(t.Hash(u"amp", 3), 4141u);
  const std::pair<std::u16string, uint16_t> probes[] = {
      {u"apos", 39},   {u"nbsp", 160},  {u"yuml", 255},  {u"fnof", 402},   {u"diams", 9830}, {u"quot", 34},
      {u"euro", 8364}, {u"Alpha", 913}, {u"alpha", 945}, {u"sigmaf", 962}, {u"rArr", 8658},  {u"larr", 8592}};
  for (const auto& [name, code] : probes) {
    THashBucket* b = t.Lookup(name);
    ASSERT_NE(b, t.DefaultBucket()) << name.size();
    // The code is held as the numeric value of the Data pointer.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b->Data()), code);
  }
  // The table is case-sensitive, so "AMP" misses, just as "&AMP;" stays undecoded.
  EXPECT_EQ(t.Lookup(u"AMP"), t.DefaultBucket());
}

}  // namespace
