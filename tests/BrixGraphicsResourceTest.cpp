// The graphics service's resource list around a display-mode change, without
// a GL context: UnloadAll followed by UploadAll puts back exactly the
// resources that were on the GPU, and leaves those that were not (an owner
// still building them, a page not shown yet) to their owners. Without an
// UnloadAll before it, UploadAll uploads every resource.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/Brix.h"

namespace {

// Logs "U<id>" and "L<id>" for every upload and unload it is asked for. An
// owner unloads (and uploads) its held resource with itself, as an atlas does
// with its page textures.
class TLoggingResource : public TGraphicsResource {
public:
  TLoggingResource(std::vector<std::string>& Log, char Id, TLoggingResource* Held = nullptr)
      : Log(Log), Id(Id), Held(Held) {}
  void Upload() override {
    Log.push_back(std::string("U") + Id);
    if (Held) Held->Upload();
    Uploaded = true;
  }
  void Unload() override {
    Log.push_back(std::string("L") + Id);
    if (Held) Held->Unload();
    Uploaded = false;
  }
  bool IsUploaded() override { return Uploaded; }

  bool Uploaded = false;

private:
  std::vector<std::string>& Log;
  char Id;
  TLoggingResource* Held;
};

class GraphicsResources : public ::testing::Test {
protected:
  void SetUp() override { Graphics = &Service; }
  void TearDown() override { Graphics = nullptr; }
  std::vector<std::string> Log;
  TGraphics Service;
};

TEST_F(GraphicsResources, UploadAllWithoutUnloadAllUploadsEveryResource) {
  TLoggingResource A(Log, 'a'), B(Log, 'b');
  Service.UploadAll();
  EXPECT_EQ((std::vector<std::string>{"Ua", "Ub"}), Log);
  EXPECT_TRUE(A.Uploaded);
  EXPECT_TRUE(B.Uploaded);
}

TEST_F(GraphicsResources, UnloadAllThenUploadAllRestoresOnlyWhatWasOnTheGPU) {
  // Held is registered after its owner, so the owner's unload reaches it
  // before the service does; it was on the GPU and must come back.
  TLoggingResource Held(Log, 'h');
  TLoggingResource Owner(Log, 'o', &Held);
  TLoggingResource Shown(Log, 's');
  TLoggingResource Building(Log, 'b');  // its owner has not uploaded it yet
  Owner.Upload();
  Shown.Upload();
  Log.clear();

  Service.UnloadAll();
  EXPECT_FALSE(Held.Uploaded);
  EXPECT_FALSE(Owner.Uploaded);
  EXPECT_FALSE(Shown.Uploaded);
  // Registered while the GPU copies are gone: left to its owner too.
  TLoggingResource Late(Log, 'n');
  Log.clear();

  Service.UploadAll();
  EXPECT_TRUE(Held.Uploaded);
  EXPECT_TRUE(Owner.Uploaded);
  EXPECT_TRUE(Shown.Uploaded);
  EXPECT_FALSE(Building.Uploaded) << "uploaded before its owner finished it";
  EXPECT_FALSE(Late.Uploaded);
  for (const std::string& Call : Log) EXPECT_TRUE(Call != "Ub" && Call != "Un") << Call;

  // The next round starts afresh: what the owners uploaded since comes back.
  Building.Upload();
  Service.UnloadAll();
  Service.UploadAll();
  EXPECT_TRUE(Building.Uploaded);
  EXPECT_FALSE(Late.Uploaded);
  // And an UploadAll with no UnloadAll before it uploads everything again.
  Service.UploadAll();
  EXPECT_TRUE(Late.Uploaded);
}

}  // namespace
