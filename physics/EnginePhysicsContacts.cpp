/*
 * Manages a collector's contact storage and ordering. Contacts live in blocks owned by
 * ContactBlocks and are reached through the Contacts pointer array, which grows on demand up to
 * MaximumContacts. AddContact transforms, merges and stores each contact and records the objects
 * touched, and SortContacts reorders only the pointers.
 */
#include "physics/EnginePhysicsContacts.h"

#include "framework/SortUtils.h"
#include "physics/EnginePhysicsObject.h"

void TEnginePhysicsContact::Reset() {
  Points[0] = Points[1] = Vector3Origin;
  Normal = Vector3Origin;
  Depth = 0.0f;
  Other = nullptr;
}

TEnginePhysicsCollisionDetection::TEnginePhysicsCollisionDetection(TEnginePhysics* World, TEnginePhysicsObject* Owner,
                                                                   bool TestOnly)
    : World(World), Owner(Owner), TestOnly(TestOnly) {
  // A test-only collector never stores contacts, so it allocates none.
  if (!TestOnly) GrowContacts(InitialContacts);
}

TEnginePhysicsCollisionDetection::~TEnginePhysicsCollisionDetection() = default;

void TEnginePhysicsCollisionDetection::GrowContacts(int32_t Count) {
  const int32_t Have = static_cast<int32_t>(Contacts.size());
  if (Count <= Have) return;
  // One zero-filled block per growth; the pointers stay valid for the
  // collector's life.
  auto Block = std::make_unique<TEnginePhysicsContact[]>(static_cast<size_t>(Count - Have));
  // Example: with 1024 allocated and Count 2048, one block of 1024 is made and its addresses are
  // appended.
  for (int32_t i = 0; i < Count - Have; ++i) Contacts.push_back(&Block[i]);
  ContactBlocks.push_back(std::move(Block));
}

bool TEnginePhysicsCollisionDetection::AddContact(TEnginePhysicsObject* Other, const TVector3& Point,
                                                  const TVector3& Normal, float Depth, bool Negate, bool Merge,
                                                  bool LocalSpace) {
  if (TestOnly) {
    if (ContactCount > 0) return false;
    ContactCount = 1;
    return true;
  }
  // When the collector is full, the contact is dropped and false is returned.
  if (ContactCount >= MaximumContacts) return false;
  TVector3 p = Point, n = Normal;
  if (LocalSpace && Other && !Other->LocalContacts) {
    p = Vector3TransformMatrix4x4(p, Other->Transform);
    n = Vector3RotateMatrix4x4(n, Other->Transform);
  }
  if (Negate) n = Vector3Neg(n);

  // The new contact claims the next slot first. Growth doubles the count reached, capped at the
  // maximum: the 1025th contact grows 1024 to 2050.
  ++ContactCount;
  if (static_cast<int32_t>(Contacts.size()) < ContactCount)
    GrowContacts(2 * ContactCount < MaximumContacts ? 2 * ContactCount : MaximumContacts);
  TEnginePhysicsContact* Target = Contacts[ContactCount - 1];
  Target->Reset();
  // Compares against both stored points of each earlier contact. On a match the new slot is
  // released, and the earlier contact either stays (when shallower) or is overwritten by the new
  // one.
  if (Merge) {
    for (int32_t i = 0; i < ContactCount - 1; ++i) {
      TEnginePhysicsContact* Earlier = Contacts[i];
      if (!Vector3Equal(Earlier->Points[0], p) || !Vector3Equal(Earlier->Points[1], p)) continue;
      --ContactCount;  // the new slot goes back
      if (Earlier->Depth < Depth) return true;
      Target = Earlier;
      break;
    }
  }
  if (Other) {
    bool Listed = false;
    // A linear scan keeps Touched free of duplicates; when full, it grows to 2 * (TouchedCount +
    // 1) entries.
    for (int32_t i = 0; i < TouchedCount && !Listed; ++i) Listed = Touched[i] == Other;
    if (!Listed) {
      if (TouchedCount >= static_cast<int32_t>(Touched.size())) Touched.resize(2 * (TouchedCount + 1));
      Touched[TouchedCount++] = Other;
    }
  }
  Target->Other = Other;
  Target->Points[0] = Target->Points[1] = p;
  Target->LocalPoints[0] = Owner ? Vector3Sub(p, Owner->Position) : Vector3Origin;
  Target->LocalPoints[1] = Other ? Vector3Sub(p, Other->Position) : Vector3Origin;
  Target->Normal = n;
  Target->Depth = Depth;
  return true;
}

namespace {

// Returns -1 when A comes first. The higher other object leads when both contacts have one, then
// the higher first point, then the higher second point; otherwise 0.
int32_t CompareContactsByHeight(const TEnginePhysicsContact* A, const TEnginePhysicsContact* B) {
  if (A->Other && B->Other) {
    if (A->Other->Position.Y > B->Other->Position.Y) return -1;
    if (A->Other->Position.Y < B->Other->Position.Y) return 1;
  }
  if (A->Points[0].Y > B->Points[0].Y) return -1;
  if (A->Points[0].Y < B->Points[0].Y) return 1;
  if (A->Points[1].Y > B->Points[1].Y) return -1;
  if (A->Points[1].Y < B->Points[1].Y) return 1;
  return 0;
}

}  // namespace

void TEnginePhysicsCollisionDetection::SortContacts() {
  // A test-only collector counts a contact it never stored.
  if (TestOnly || ContactCount < 2) return;
  // Sorts only the first ContactCount pointers in place; the contact objects themselves do not
  // move.
  IntroSortPointers(Contacts.data(), 0, ContactCount - 1, CompareContactsByHeight);
}
