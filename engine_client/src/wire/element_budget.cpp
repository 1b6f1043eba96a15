#include <cstdint>
#include <string>

#include "vtr/wire.h"

namespace VTR {
namespace {

// Walks a body as the parser does, building nothing: counts the elements
// each container declares and stops once they pass the budget. A container
// deeper than the parser accepts, or larger than the body could hold, stops
// the walk too, so that the parser reports it in its own words.
class ElementCounter : public msgpack::null_visitor {
 public:
  ElementCounter(std::size_t body_size, std::size_t budget)
      : limits_(body_limits(body_size)), budget_(budget) {}

  bool start_array(std::uint32_t items) { return items <= limits_.array() && enter(items); }
  bool start_map(std::uint32_t entries) {
    return entries <= limits_.map() && enter(2 * std::uint64_t{entries});
  }
  bool end_array() { return leave(); }
  bool end_map() { return leave(); }

  bool over_budget() const { return over_budget_; }

 private:
  bool enter(std::uint64_t elements) {
    if (++depth_ > limits_.depth()) return false;
    elements_ += elements;
    over_budget_ = elements_ > budget_;
    return !over_budget_;
  }
  bool leave() {
    --depth_;
    return true;
  }

  const msgpack::unpack_limit limits_;
  const std::uint64_t budget_;
  std::uint64_t elements_ = 0;
  std::size_t depth_ = 0;
  bool over_budget_ = false;
};

}  // namespace

TooManyElements::TooManyElements(std::size_t budget)
    : std::runtime_error("Answer of more than " + std::to_string(budget) + " elements"),
      budget_(budget) {}

void check_element_budget(const char* data, std::size_t size, std::size_t budget) {
  ElementCounter counter(size, budget);
  std::size_t offset = 0;
  msgpack::parse(data, size, offset, counter);
  if (counter.over_budget()) throw TooManyElements(budget);
}

}  // namespace VTR
