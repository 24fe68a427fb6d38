// The trainer of the computer drivers' network "aibrain.bin".
//
// It runs headless races on the built track (the game's own race, ships,
// physics and sensors, in fixed steps of 1/60 s), records every ship's
// sensor inputs and controls as the game's training-data files, and trains
// the network by backpropagation on them with the game's own feed-forward
// code. The first races are driven by the rule driver; each further round
// lets the network drive and labels what it saw with what the rule driver
// would have done there, so the network learns to recover from its own
// mistakes. Recorded player driving ("dataset<N>.bin" files of a folder) can
// be added. Everything is deterministic from the seed: the same assets,
// options and seed give the same bytes.
//
// Usage: aitrainer [--assets DIR] [--out FILE] [--seed N] [--races N]
//                  [--rounds N] [--epochs N] [--seconds S] [--hidden A,B]
//                  [--data DIR] [--recordings DIR] [--evaluate]
//                  [--evaluate-races N] [--evaluate-only FILE]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/EngineCore.h"
#include "engine/EngineTrackPath.h"
#include "framework/Brix.h"
#include "framework/BrixBackendSDL.h"
#include "framework/BrixStream.h"
#include "framework/Exception.h"
#include "game/GameCore.h"
#include "game/GameFFNN.h"
#include "game/GameMain.h"
#include "game/GameShip.h"
#include "game/GameTrainingData.h"

namespace fs = std::filesystem;

namespace {

struct TOptions {
  std::string AssetsFolder;
  std::string Output = "aibrain.bin";
  uint64_t Seed = 1;
  int32_t Races = 5;         // rule-driven races of the first round
  int32_t Rounds = 3;        // rounds in which the network drives
  int32_t RoundRaces = 1;    // races per such round
  int32_t Epochs = 12;       // passes over the data after each round
  double Seconds = 150.0;    // longest race, after the countdown
  std::vector<int32_t> Hidden{24, 12};
  std::string DataFolder;      // where the recorded races go; a temporary folder by default
  std::string RecordingsFolder;  // recorded player driving to learn from too
  bool Evaluate = false;
  int32_t EvaluateRaces = 1;   // seeded races of each driver in the evaluation
  std::string EvaluateOnly;    // a network file to evaluate instead of training
};

// Logs go to standard error; the trainer's own report to standard output.
class TTrainerApplication : public TApplication {
public:
  TTrainerApplication() : TApplication(nullptr) {}
  void Log(const std::string&, const std::string&) override {}
  void LogError(const std::string& Tag, const std::string& Message) override {
    std::fprintf(stderr, "%s: %s\n", Tag.c_str(), Message.c_str());
  }
};

// The services a headless race needs, installed in the globals.
class TServices {
public:
  explicit TServices(const std::string& AssetsFolder) : Files(AssetsFolder) {
    Application = &App;
    Graphics = &GraphicsService;
    Assets = &Files;
  }
  ~TServices() {
    Assets = nullptr;
    while (GraphicsService.First) delete GraphicsService.First;
    Graphics = nullptr;
    Application = nullptr;
  }
  TTrainerApplication App;
  TGraphics GraphicsService;
  TSDLAssets Files;
  TGameMain Main;
};

// A folder of its own under the system's temporary folder, removed with its
// content at the end.
class TTemporaryFolder {
public:
  TTemporaryFolder() {
    std::string Template = (fs::temp_directory_path() / "aitrainer-XXXXXX").string();
    if (!mkdtemp(Template.data())) throw Exception("Unable to create a temporary folder");
    Path = Template;
  }
  ~TTemporaryFolder() {
    std::error_code Ignored;
    fs::remove_all(Path, Ignored);
  }
  std::string Path;
};

// xorshift64*: the trainer's own deterministic choices (walker seeds, order).
class TShuffle {
public:
  explicit TShuffle(uint64_t Seed) : State(Seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull) {}
  uint64_t Next() {
    State ^= State >> 12;
    State ^= State << 25;
    State ^= State >> 27;
    return State * 0x2545F4914F6CDD1Dull;
  }
  uint32_t Below(uint32_t Range) { return static_cast<uint32_t>((Next() >> 32) % Range); }

private:
  uint64_t State;
};

// What a network output should be for a recorded control: the controls
// [-1, 1] as [0, 1]. Both airbrakes brake exactly as full reverse throttle
// does while moving forward, and the network has no airbrakes: braking is
// learnt as reverse throttle.
void Targets(const TGameShipControls& C, float* Out) {
  const bool Braking = C.AirbrakeLeft > 0.9f && C.AirbrakeRight > 0.9f;
  Out[0] = (std::clamp(C.Steer, -1.0f, 1.0f) + 1.0f) * 0.5f;
  Out[1] = ((Braking ? -1.0f : std::clamp(C.Throttle, -1.0f, 1.0f)) + 1.0f) * 0.5f;
  Out[2] = (std::clamp(C.Pitch, -1.0f, 1.0f) + 1.0f) * 0.5f;
}

// One ship's timed lap: its time, its wall contacts and whether the ship
// boosted on it (only the rule driver boosts).
struct TLap {
  double Seconds = 0.0;
  int32_t WallContacts = 0;
  bool Boosted = false;
};

struct TRaceOutcome {
  std::vector<double> FinishSeconds;  // after the countdown; < 0 not finished
  std::vector<int32_t> WallContacts;
  std::vector<std::vector<TLap>> Laps;  // per ship, from the first crossing of the line
  double Seconds = 0.0;
};

// One race, the player's ship on autopilot: every ship driven by the rules
// when Net is null; else, step by step, by the rules with the chance
// RuleShare and by Net otherwise. When Recorded is given, every ship's steps
// go there, labelled with its own controls in a race of the rules, and with
// what the rule driver would have done on the same inputs otherwise.
TRaceOutcome RunRace(TServices& Services, const TGameFFNN* Net, double RuleShare, uint64_t Seed, double MaxSeconds,
                     std::vector<TGameShipTimeStates>* Recorded) {
  GameCore::TGame Race(&Services.Main);
  TShuffle Random(Seed);
  const size_t Count = Race.Ships.size();
  std::vector<TGameShipControls> Shadow(Count);
  for (TGameShip* Ship : Race.Ships) {
    Ship->TrackPath->Seed(Random.Next());
    Ship->NetLoaded = Net != nullptr;
    if (Net) *Ship->Brain = *Net;
  }
  Race.PlayerShip->Autopilot = true;
  if (Recorded) Recorded->assign(Count, TGameShipTimeStates());
  TRaceOutcome Outcome;
  Outcome.FinishSeconds.assign(Count, -1.0);
  Outcome.WallContacts.assign(Count, 0);
  Outcome.Laps.assign(Count, {});
  // Where each ship's lap under way began: the lap, its step (-1 before the
  // first crossing) and the wall contacts then; whether it has boosted since.
  std::vector<int32_t> LapNumber(Count), LapStart(Count, -1), LapWalls(Count);
  std::vector<bool> LapBoosted(Count, false);
  for (size_t i = 0; i < Count; i++) LapNumber[i] = Race.Ships[i]->Lap;
  // The countdown, then the race, at a steady 60 frames a second.
  while (!Race.Started) {
    Race.FixedUpdate(GameCore::StepTime);
    Race.RaceClock += GameCore::StepTime;
  }
  const int32_t MaxSteps = static_cast<int32_t>(MaxSeconds * 60.0);
  int32_t Step = 0;
  for (; Step < MaxSteps; Step++) {
    if (Net)
      for (TGameShip* Ship : Race.Ships) Ship->NetLoaded = double(Random.Next() >> 11) * 0x1.0p-53 >= RuleShare;
    Race.FixedUpdate(GameCore::StepTime);
    Race.RaceClock += GameCore::StepTime;
    bool AllFinished = true;
    for (size_t i = 0; i < Count; i++) {
      TGameShip& Ship = *Race.Ships[i];
      if (Recorded && Ship.Lap <= Race.Laps) {
        TGameShipControls Label = Ship.Controls;
        if (Net) {
          // No boost: the network has none.
          GameRuleDriverStep(Ship.SensorInputs.data(), true, true, GameCore::StepTime, [] { return 0u; }, Shadow[i]);
          Label = Shadow[i];
        }
        TGameShipTimeState State{};
        std::copy(Ship.SensorInputs.begin(), Ship.SensorInputs.end(), State.Inputs);
        State.Controls = Label;
        (*Recorded)[i].States.push_back(State);
        (*Recorded)[i].Count++;
      }
      LapBoosted[i] = LapBoosted[i] || Ship.Boosting;
      if (Ship.Lap != LapNumber[i]) {
        if (Ship.Lap == LapNumber[i] + 1 && LapStart[i] >= 0 && Ship.Lap <= Race.Laps + 1)
          Outcome.Laps[i].push_back({(Step - LapStart[i]) / 60.0, Ship.WallContacts - LapWalls[i], LapBoosted[i]});
        LapNumber[i] = Ship.Lap;
        LapStart[i] = Step;
        LapWalls[i] = Ship.WallContacts;
        LapBoosted[i] = false;
      }
      if (Outcome.FinishSeconds[i] < 0.0 && Ship.Lap > Race.Laps) Outcome.FinishSeconds[i] = (Step + 1) / 60.0;
      if (Outcome.FinishSeconds[i] < 0.0) AllFinished = false;
    }
    if (AllFinished) break;
  }
  for (size_t i = 0; i < Count; i++) Outcome.WallContacts[i] = Race.Ships[i]->WallContacts;
  Outcome.Seconds = Step / 60.0;
  return Outcome;
}

std::string Describe(const TRaceOutcome& Outcome) {
  int32_t Finished = 0, Walls = 0;
  double Slowest = 0.0, Sum = 0.0;
  for (size_t i = 0; i < Outcome.FinishSeconds.size(); i++) {
    Walls += Outcome.WallContacts[i];
    if (Outcome.FinishSeconds[i] < 0.0) continue;
    Finished++;
    Slowest = std::max(Slowest, Outcome.FinishSeconds[i]);
    Sum += Outcome.FinishSeconds[i];
  }
  char Text[200];
  std::snprintf(Text, sizeof(Text), "%d of %zu finished, mean %.1f s, slowest %.1f s, %d wall contacts", Finished,
                Outcome.FinishSeconds.size(), Finished ? Sum / Finished : 0.0, Slowest, Walls);
  return Text;
}

// Seeded races of the rule driver and of Net, every ship in each, compared
// lap by lap: wall contacts per lap, mean lap times, and each ship's laps by
// the network against the same ship's laps by the rules in the race of the
// same seed. The rule driver boosts now and then and the network cannot, so
// laps on which the rules boosted are counted apart.
void Evaluate(TServices& Services, const TGameFFNN& Net, int32_t Races, double MaxSeconds) {
  struct TSum {
    int32_t Ships = 0, Finished = 0, Laps = 0, Walls = 0;
    std::vector<double> LapSeconds;
    std::vector<int32_t> LapCount;
  } Sum[2];
  double Worst = 0.0, WorstUnboosted = 0.0;
  int32_t Compared = 0, Over = 0, OverUnboosted = 0;
  for (int32_t r = 1; r <= Races; r++) {
    const TRaceOutcome Outcome[2] = {RunRace(Services, nullptr, 1.0, uint64_t(r), MaxSeconds, nullptr),
                                     RunRace(Services, &Net, 0.0, uint64_t(r), MaxSeconds, nullptr)};
    for (int d = 0; d < 2; d++)
      for (size_t i = 0; i < Outcome[d].Laps.size(); i++) {
        TSum& S = Sum[d];
        S.Ships++;
        S.Finished += Outcome[d].FinishSeconds[i] >= 0.0;
        for (size_t l = 0; l < Outcome[d].Laps[i].size(); l++) {
          if (S.LapSeconds.size() <= l) S.LapSeconds.resize(l + 1, 0.0), S.LapCount.resize(l + 1, 0);
          S.Laps++;
          S.Walls += Outcome[d].Laps[i][l].WallContacts;
          S.LapSeconds[l] += Outcome[d].Laps[i][l].Seconds;
          S.LapCount[l]++;
        }
      }
    for (size_t i = 0; i < Outcome[0].Laps.size(); i++)
      for (size_t l = 0; l < std::min(Outcome[0].Laps[i].size(), Outcome[1].Laps[i].size()); l++) {
        const TLap& Rules = Outcome[0].Laps[i][l];
        const double Ratio = Outcome[1].Laps[i][l].Seconds / Rules.Seconds;
        Compared++;
        Worst = std::max(Worst, Ratio);
        Over += Ratio > 1.1;
        if (!Rules.Boosted) {
          WorstUnboosted = std::max(WorstUnboosted, Ratio);
          OverUnboosted += Ratio > 1.1;
        }
      }
  }
  const char* Names[2] = {"rules:  ", "network:"};
  for (int d = 0; d < 2; d++) {
    const TSum& S = Sum[d];
    std::printf("%s %d of %d ships finished, %.2f wall contacts a lap, mean lap", Names[d], S.Finished, S.Ships,
                S.Laps ? double(S.Walls) / S.Laps : 0.0);
    for (size_t l = 0; l < S.LapSeconds.size(); l++) std::printf(" %.2f", S.LapSeconds[l] / S.LapCount[l]);
    std::printf(" s\n");
  }
  std::printf("network / rules, ship by ship and lap by lap: worst %.3f, %d of %d laps over 1.1; "
              "on laps the rules did not boost: worst %.3f, %d over 1.1\n",
              Worst, Over, Compared, WorstUnboosted, OverUnboosted);
}

// Writes a race's recordings as training-data files in Folder.
void WriteRecordings(const std::vector<TGameShipTimeStates>& Recorded, const std::string& Folder) {
  for (const TGameShipTimeStates& States : Recorded) {
    std::string FileName, Error;
    if (!GameTrainingDataWriteNewFile(Folder, GameTrainingDataBytes(States, 0, States.Count), FileName, Error))
      throw Exception(Error);
  }
}

// Every training-data file of a folder, in name order.
void ReadRecordings(const std::string& Folder, std::vector<TGameTrainingSample>& Samples) {
  std::vector<fs::path> Files;
  for (const auto& Entry : fs::directory_iterator(Folder))
    if (Entry.is_regular_file() && Entry.path().extension() == ".bin") Files.push_back(Entry.path());
  std::sort(Files.begin(), Files.end());
  for (const fs::path& File : Files) {
    TFileStream Stream;
    if (!Stream.Open(File.string(), TFileMode::Read)) throw Exception("Unable to open \"" + File.string() + "\"");
    std::string Error;
    if (!GameTrainingDataRead(Stream, Samples, Error)) throw Exception("\"" + File.string() + "\": " + Error);
  }
}

// Backpropagation with momentum over the samples, in an order drawn from the
// seed; the network's own feed-forward computes every output.
class TTrainer {
public:
  explicit TTrainer(TGameFFNN& Net) : Net(Net), BiasDeltas(Net.Biases.size(), 0.0f) {
    const size_t M = size_t(Net.MaxLayerSize);
    Errors.assign(size_t(Net.LayerCount) * M, 0.0f);
  }

  // One pass; answers the mean squared error of the outputs.
  double Epoch(const std::vector<TGameTrainingSample>& Samples, TShuffle& Random) {
    std::vector<uint32_t> Order(Samples.size());
    for (size_t i = 0; i < Order.size(); i++) Order[i] = uint32_t(i);
    for (size_t i = Order.size(); i > 1; i--) std::swap(Order[i - 1], Order[Random.Below(uint32_t(i))]);
    double Squares = 0.0;
    for (uint32_t Index : Order) Squares += Learn(Samples[Index]);
    return Samples.empty() ? 0.0 : Squares / double(Samples.size() * 3);
  }

private:
  double Learn(const TGameTrainingSample& Sample) {
    const int32_t L = Net.LayerCount, M = Net.MaxLayerSize;
    for (int32_t i = 0; i < Net.InputCount(); i++) Net.SetInput(i, Sample.Inputs[i]);
    Net.FeedForward();
    float Target[3];
    Targets(Sample.Controls, Target);
    double Squares = 0.0;
    // Output errors, then back through the layers.
    for (int32_t j = 0; j < Net.OutputCount(); j++) {
      const float o = Net.Output(L - 1, j);
      const float Difference = j < 3 ? o - Target[j] : 0.0f;
      Squares += double(Difference) * Difference;
      Errors[size_t(L - 1) * M + j] = Difference * o * (1.0f - o);
    }
    for (int32_t l = L - 2; l >= 1; l--)
      for (int32_t k = 0; k < Net.LayerSizes[size_t(l)]; k++) {
        float Sum = 0.0f;
        for (int32_t j = 0; j < Net.LayerSizes[size_t(l + 1)]; j++)
          Sum += Net.WeightRow(l, j)[k] * Errors[size_t(l + 1) * M + j];
        const float o = Net.Output(l, k);
        Errors[size_t(l) * M + k] = Sum * o * (1.0f - o);
      }
    const float Rate = Net.LearningRate, Momentum = Net.Momentum;
    for (int32_t l = 0; l + 1 < L; l++)
      for (int32_t j = 0; j < Net.LayerSizes[size_t(l + 1)]; j++) {
        const float Error = Errors[size_t(l + 1) * M + j];
        float* Weights = Net.WeightRow(l, j);
        float* Deltas = Net.DeltaRow(l, j);
        for (int32_t k = 0; k < Net.LayerSizes[size_t(l)]; k++) {
          Deltas[k] = Momentum * Deltas[k] - Rate * Error * Net.Output(l, k);
          Weights[k] += Deltas[k];
        }
        float& BiasDelta = BiasDeltas[size_t(l) * M + j];
        BiasDelta = Momentum * BiasDelta - Rate * Error;
        Net.Bias(l, j) += BiasDelta;
      }
    return Squares;
  }

  TGameFFNN& Net;
  std::vector<float> BiasDeltas;
  std::vector<float> Errors;
};

bool ParseOptions(int argc, char** argv, TOptions& Options) {
  for (int i = 1; i < argc; i++) {
    const std::string Name = argv[i];
    auto Value = [&]() -> std::string {
      if (i + 1 >= argc) throw Exception("missing value of " + Name);
      return argv[++i];
    };
    if (Name == "--assets") Options.AssetsFolder = Value();
    else if (Name == "--out") Options.Output = Value();
    else if (Name == "--seed") Options.Seed = std::stoull(Value());
    else if (Name == "--races") Options.Races = std::stoi(Value());
    else if (Name == "--rounds") Options.Rounds = std::stoi(Value());
    else if (Name == "--round-races") Options.RoundRaces = std::stoi(Value());
    else if (Name == "--epochs") Options.Epochs = std::stoi(Value());
    else if (Name == "--seconds") Options.Seconds = std::stod(Value());
    else if (Name == "--data") Options.DataFolder = Value();
    else if (Name == "--recordings") Options.RecordingsFolder = Value();
    else if (Name == "--evaluate") Options.Evaluate = true;
    else if (Name == "--evaluate-races") Options.EvaluateRaces = std::stoi(Value());
    else if (Name == "--evaluate-only") Options.EvaluateOnly = Value();
    else if (Name == "--hidden") {
      Options.Hidden.clear();
      std::string List = Value();
      for (size_t Start = 0; Start <= List.size();) {
        size_t End = List.find(',', Start);
        if (End == std::string::npos) End = List.size();
        Options.Hidden.push_back(std::stoi(List.substr(Start, End - Start)));
        Start = End + 1;
      }
    } else {
      std::fprintf(stderr, "unknown option %s\n", Name.c_str());
      return false;
    }
  }
  return true;
}

int Train(const TOptions& Options) {
  const auto Began = std::chrono::steady_clock::now();
  auto Elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - Began).count(); };
  TServices Services(Options.AssetsFolder);
  std::unique_ptr<TTemporaryFolder> Temporary;
  if (Options.DataFolder.empty()) Temporary = std::make_unique<TTemporaryFolder>();
  const std::string DataFolder = Temporary ? Temporary->Path : Options.DataFolder;

  std::vector<int32_t> Sizes{GameShipSensorCount};
  Sizes.insert(Sizes.end(), Options.Hidden.begin(), Options.Hidden.end());
  Sizes.push_back(3);
  TGameFFNN Net(Sizes, 0.05f, 0.5f);
  if (Net.LayerCount == 0) throw Exception("invalid layer sizes");
  // Start from the generator's fixed state, scaled to the width of each
  // layer's input so that no neuron starts out saturated.
  for (int32_t l = 0; l + 1 < Net.LayerCount; l++) {
    const float Scale = 1.0f / std::sqrt(float(Net.LayerSizes[size_t(l)]));
    for (int32_t j = 0; j < Net.MaxLayerSize; j++) {
      float* Row = Net.WeightRow(l, j);
      for (int32_t k = 0; k < Net.MaxLayerSize; k++) Row[k] *= Scale;
      Net.Bias(l, j) *= Scale;
    }
  }
  TTrainer Trainer(Net);
  TShuffle Random(Options.Seed);
  uint64_t RaceNumber = 0;

  for (int32_t Round = 0; Round <= Options.Rounds; Round++) {
    const int32_t Races = Round == 0 ? Options.Races : Options.RoundRaces;
    for (int32_t r = 0; r < Races; r++) {
      std::vector<TGameShipTimeStates> Recorded;
      // Each later round gives the network more of the driving.
      const double RuleShare = std::ldexp(1.0, -Round);
      const TRaceOutcome Outcome = RunRace(Services, Round == 0 ? nullptr : &Net, RuleShare,
                                           Options.Seed * 1000 + RaceNumber++, Options.Seconds, &Recorded);
      WriteRecordings(Recorded, DataFolder);
      std::printf("round %d race %d (rules %.0f %%): %s [%.0f s]\n", Round, r, 100.0 * RuleShare,
                  Describe(Outcome).c_str(), Elapsed());
    }
    std::vector<TGameTrainingSample> Samples;
    ReadRecordings(DataFolder, Samples);
    if (!Options.RecordingsFolder.empty()) ReadRecordings(Options.RecordingsFolder, Samples);
    for (int32_t Epoch = 0; Epoch < Options.Epochs; Epoch++) {
      const double Error = Trainer.Epoch(Samples, Random);
      std::printf("round %d epoch %d: %zu samples, mean squared error %.5f [%.0f s]\n", Round, Epoch, Samples.size(),
                  Error, Elapsed());
    }
    std::fflush(stdout);
  }

  TFileStream Out;
  if (!Out.Open(Options.Output, TFileMode::Create)) throw Exception("Unable to create \"" + Options.Output + "\"");
  Net.SaveToStream(Out);
  Out.Close();
  std::printf("wrote %s\n", Options.Output.c_str());

  if (Options.Evaluate) Evaluate(Services, Net, Options.EvaluateRaces, Options.Seconds);
  return 0;
}

int EvaluateFile(const TOptions& Options) {
  TServices Services(Options.AssetsFolder);
  TGameFFNN Net(std::vector<int32_t>{}, 0.05f, 0.5f);
  TFileStream In;
  if (!In.Open(Options.EvaluateOnly, TFileMode::Read)) throw Exception("Unable to open \"" + Options.EvaluateOnly + "\"");
  if (!Net.LoadFromStream(&In)) throw Exception("\"" + Options.EvaluateOnly + "\": " + Net.LoadError);
  Evaluate(Services, Net, Options.EvaluateRaces, Options.Seconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  TOptions Options;
  Options.AssetsFolder = (fs::path(argv[0]).parent_path().parent_path() / "assets").string();
  try {
    if (!ParseOptions(argc, argv, Options)) return 2;
    return Options.EvaluateOnly.empty() ? Train(Options) : EvaluateFile(Options);
  } catch (const std::exception& Error) {
    std::fprintf(stderr, "aitrainer: %s\n", Error.what());
    return 1;
  }
}
