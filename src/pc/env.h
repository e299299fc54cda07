// Environment variables (DOS: the environment block).
#pragma once
#include <map>
#include <optional>
#include <string>

namespace pc {

class Env {
 public:
  virtual ~Env() = default;
  virtual std::optional<std::string> get(const std::string& name) const = 0;
  std::string value(const std::string& name) const { return get(name).value_or(""); }
  // Sets a variable for this process and the programs it starts (the start-up
  // settles a setting the drop file decides, such as KVARN_COM1 for DOOR32.SYS).
  virtual void set(const std::string& name, const std::string& value) = 0;
};

class RealEnv : public Env {
 public:
  std::optional<std::string> get(const std::string& name) const override;
  void set(const std::string& name, const std::string& value) override;
};

}  // namespace pc
