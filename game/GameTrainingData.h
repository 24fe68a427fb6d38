#pragma once
// Training data of the computer drivers: recorded driving steps, each the
// 63 sensor inputs a ship read and the 7 controls it used, as the game writes
// them (F8 during a race) and the trainer reads them.
//
// File "dataset<N>.bin" (little-endian): Int32 n, then n records of 280
// bytes: 63 Single inputs, then the 7 Single controls (steer, pitch,
// throttle, left and right airbrake, boost, spare). A file with no content
// at all is a recording of no step. Files are never overwritten: a new one
// takes the first number not yet used in its folder.
#include <cstdint>
#include <string>
#include <vector>

#include "game/GameShip.h"

class TStream;

struct TGameTrainingSample {
  float Inputs[GameShipSensorCount];
  TGameShipControls Controls;
};

// Bytes of one record in the file.
constexpr int64_t GameTrainingRecordSize = GameShipSensorCount * 4 + int64_t(sizeof(TGameShipControls));

// The file's bytes for the recorded steps Start .. End - 1 (0 <= Start <=
// End <= States.Count); no bytes at all when States.Count is 0.
std::vector<uint8_t> GameTrainingDataBytes(const TGameShipTimeStates& States, int32_t Start, int32_t End);

// Creates the next free "dataset<N>.bin" in Folder (made with its missing
// parents) and writes Bytes into it; FileName is the file's full name. False
// with the reason in Error when the folder or the file cannot be made or
// written (a file left half written is removed).
bool GameTrainingDataWriteNewFile(const std::string& Folder, const std::vector<uint8_t>& Bytes,
                                  std::string& FileName, std::string& Error);

// Appends the steps of a training-data file to Samples. False with the
// reason in Error (and nothing appended) for a count that is negative or
// larger than the file holds, or a value that is not a finite number; bytes
// after the last record are ignored.
bool GameTrainingDataRead(TStream& Stream, std::vector<TGameTrainingSample>& Samples, std::string& Error);
