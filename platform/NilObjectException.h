#pragma once
// The framework's exception for using an object that is not there (a file item made from an empty
// or relative path, for example). It reaches the caller unchanged.

#include <stdexcept>
#include <string>

class NilObjectException : public std::runtime_error {
public:
  explicit NilObjectException(const std::string& what) : std::runtime_error(what) {}
};
