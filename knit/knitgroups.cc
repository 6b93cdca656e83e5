#include "knit/knitgroups.h"

#include <map>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "knit/knit.h"
#include "knit/knitexp.h"
#include "knit/knitlang.h"
#include "tarn/descriptor.h"
#include "tarn/section.h"

namespace {

// A statement for each group, member name and host; a group may have
// members of several names, and members of one name may be placed beside
// different hosts by different rules.
using group_key = std::tuple<const output_section_statement *, std::string_view, std::string_view>;
std::map<group_key, output_section_statement *> made;
// The last statement made beside each host: the next one follows it, so
// that the groups of a host keep the order their members came in.
std::unordered_map<const output_section_statement *, output_section_statement *> last_beside;

group_key key_of(const output_section_statement *host, const tarn_section *member) {
  return {host, tarn_section_group_key(member), member->name};
}

// Moves the statement just appended where `list_tail` and `chain_tail`
// pointed to right after `after`, in the statement list and in the chain.
void move_after(output_section_statement *os, output_section_statement *after,
                statement_header **list_tail, output_section_statement **chain_tail) {
  *list_tail = nullptr;
  statement_current->tail = list_tail;
  os->header.next = after->header.next;
  after->header.next = &os->header;
  for (statement_list *list : {&statement_root, statement_current})
    if (list->tail == &after->header.next) list->tail = &os->header.next;

  *chain_tail = nullptr;
  output_section_chain.tail = reinterpret_cast<statement_header **>(chain_tail);
  os->next_output = after->next_output;
  after->next_output = os;
  if (output_section_chain.tail == reinterpret_cast<statement_header **>(&after->next_output))
    output_section_chain.tail = reinterpret_cast<statement_header **>(&os->next_output);
}

}  // namespace

bool keeps_group_apart(const tarn_section *member) {
  return link_info.relocatable && tarn_section_group_key(member) != nullptr;
}

bool rules_keep_groups_apart() { return !knit_config.script_given; }

output_section_statement *find_group_output_section(const tarn_section *member) {
  auto found = made.find(key_of(nullptr, member));
  return found != made.end() ? found->second : nullptr;
}

output_section_statement *group_output_section(output_section_statement *host,
                                               const tarn_section *member) {
  group_key key = key_of(host, member);
  if (auto found = made.find(key); found != made.end()) return found->second;

  statement_header **list_tail = statement_current->tail;
  auto **chain_tail = reinterpret_cast<output_section_statement **>(output_section_chain.tail);
  output_section_statement *os = new_output_section_statement(member->name);
  os->group = std::get<1>(key).data();
  os->address = lexp_int(0);
  made.emplace(key, os);
  if (host == nullptr) return os;

  os->region = host->region;
  os->load_region = host->load_region;
  output_section_statement *&last = last_beside[host];
  move_after(os, last != nullptr ? last : host, list_tail, chain_tail);
  last = os;
  return os;
}

void order_group_sections() {
  tarn_descriptor *output = knit_config.output;
  if (made.empty() || output == nullptr) return;

  // The group sections that follow each other section in the chain; those
  // before the first other section lead.
  std::unordered_map<const tarn_section *, std::vector<tarn_section *>> followers;
  std::unordered_set<const tarn_section *> apart;
  const tarn_section *host = nullptr;
  for (statement_header *h = output_section_chain.head; h != nullptr;) {
    auto *os = reinterpret_cast<output_section_statement *>(h);
    h = reinterpret_cast<statement_header *>(os->next_output);
    if (os->section == nullptr || os->section->owner != output) continue;
    if (os->group == nullptr) {
      host = os->section;
      continue;
    }
    followers[host].push_back(os->section);
    apart.insert(os->section);
  }

  std::vector<tarn_section *> others;
  for (tarn_section *s = output->sections; s != nullptr; s = s->next)
    if (apart.count(s) == 0) others.push_back(s);
  tarn_section **link = &output->sections;
  auto put_followers = [&](const tarn_section *of) {
    auto found = followers.find(of);
    if (found == followers.end()) return;
    for (tarn_section *s : found->second) {
      *link = s;
      link = &s->next;
    }
  };
  put_followers(nullptr);
  for (tarn_section *s : others) {
    *link = s;
    link = &s->next;
    put_followers(s);
  }
  *link = nullptr;
  output->section_tail = link;
}
