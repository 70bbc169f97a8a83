// The token numbers of BIFF formulas (parsed expressions), one list for the formula
// encoder of biff/ and the decompiler of spreadsheet/io/; in util for the reason the
// record numbers are (biff_record_types.h). An operand token's number is its base
// number with the bits of its class: reference, value or array. This header depends on
// nothing but the standard library.
#pragma once

#include <cstdint>

namespace tabulon::ptg {

// Tokens without a class.
inline constexpr std::uint8_t kExp = 0x01; ///< the cell belongs to a shared formula
inline constexpr std::uint8_t kTbl = 0x02; ///< the cell belongs to a data table
inline constexpr std::uint8_t kAdd = 0x03;
inline constexpr std::uint8_t kSub = 0x04;
inline constexpr std::uint8_t kMul = 0x05;
inline constexpr std::uint8_t kDiv = 0x06;
inline constexpr std::uint8_t kPower = 0x07;
inline constexpr std::uint8_t kConcat = 0x08;
inline constexpr std::uint8_t kLT = 0x09;
inline constexpr std::uint8_t kLE = 0x0A;
inline constexpr std::uint8_t kEQ = 0x0B;
inline constexpr std::uint8_t kGE = 0x0C;
inline constexpr std::uint8_t kGT = 0x0D;
inline constexpr std::uint8_t kNE = 0x0E;
inline constexpr std::uint8_t kIsect = 0x0F;
inline constexpr std::uint8_t kUnion = 0x10;
inline constexpr std::uint8_t kRange = 0x11;
inline constexpr std::uint8_t kUplus = 0x12;
inline constexpr std::uint8_t kUminus = 0x13;
inline constexpr std::uint8_t kPercent = 0x14;
inline constexpr std::uint8_t kParen = 0x15;
inline constexpr std::uint8_t kMissArg = 0x16;
inline constexpr std::uint8_t kStr = 0x17;
inline constexpr std::uint8_t kAttr = 0x19;
inline constexpr std::uint8_t kErr = 0x1C;
inline constexpr std::uint8_t kBool = 0x1D;
inline constexpr std::uint8_t kInt = 0x1E;
inline constexpr std::uint8_t kNum = 0x1F;

// The class bits of an operand token.
inline constexpr std::uint8_t kClassRef = 0x20;
inline constexpr std::uint8_t kClassValue = 0x40;
inline constexpr std::uint8_t kClassArray = 0x60;
/// The bits of an operand token's base number.
inline constexpr std::uint8_t kBaseMask = 0x1F;

// Base numbers of operand tokens.
inline constexpr std::uint8_t kArray = 0x00;
inline constexpr std::uint8_t kFunc = 0x01;
inline constexpr std::uint8_t kFuncVar = 0x02;
inline constexpr std::uint8_t kName = 0x03;
inline constexpr std::uint8_t kRef = 0x04;
inline constexpr std::uint8_t kArea = 0x05;
inline constexpr std::uint8_t kMemArea = 0x06;
inline constexpr std::uint8_t kMemErr = 0x07;
inline constexpr std::uint8_t kMemNoMem = 0x08;
inline constexpr std::uint8_t kMemFunc = 0x09;
inline constexpr std::uint8_t kRefErr = 0x0A;
inline constexpr std::uint8_t kAreaErr = 0x0B;
inline constexpr std::uint8_t kRefN = 0x0C;
inline constexpr std::uint8_t kAreaN = 0x0D;
inline constexpr std::uint8_t kNameX = 0x19;
inline constexpr std::uint8_t kRef3d = 0x1A;
inline constexpr std::uint8_t kArea3d = 0x1B;
inline constexpr std::uint8_t kRefErr3d = 0x1C;
inline constexpr std::uint8_t kAreaErr3d = 0x1D;

} // namespace tabulon::ptg
