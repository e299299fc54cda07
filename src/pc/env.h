// Environment variables (DOS: the environment block). Read only where the
// settings are built (pc/settings.h).
#pragma once
#include <optional>
#include <string>

namespace pc {

class Env {
 public:
  virtual ~Env() = default;
  virtual std::optional<std::string> get(const std::string& name) const = 0;
  std::string value(const std::string& name) const { return get(name).value_or(""); }
};

class RealEnv : public Env {
 public:
  std::optional<std::string> get(const std::string& name) const override;
};

}  // namespace pc
