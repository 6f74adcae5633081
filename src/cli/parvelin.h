// The payload record every encrypted file carries: a file name and its contents.
#pragma once

#include <string>

#include "parvelin/bytes.h"
#include "parvelin/rlp.h"

namespace parvelin::cli {

// On the wire: an RLP list of two byte strings, Filename then Data.
struct Parvelin {
  std::string Filename;  // the input path's last element, bytes as given (UTF-8); may be empty
  Bytes Data;            // the whole file; may be empty

  // How the RLP codec sees the record. The label is the one its messages
  // print ("rlp: too few elements for main.Parvelin").
  static rlp::RecordDesc RLPDescription() {
    return {"main.Parvelin",
            {
                rlp::Field<&Parvelin::Filename>("Filename"),
                rlp::Field<&Parvelin::Data>("Data"),
            }};
  }

  friend bool operator==(const Parvelin&, const Parvelin&) = default;
};

}  // namespace parvelin::cli
