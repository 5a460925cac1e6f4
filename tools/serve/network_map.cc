/*
 * Reads DIR/machine.json, merges a route for each host name and the CA file path into its
 * "network" object, and writes the whole file back through a temporary file renamed over the
 * original. A file that is missing, unreadable, not JSON or not an object fails before anything is
 * written, so a bad facts file is never overwritten.
 */
#include "tools/serve/network_map.h"

#include <json/writer.h>
#include <stdio.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "base/json.h"

namespace kxserve {

bool WriteNetworkMap(const std::string& machine_root, const std::vector<std::string>& hosts,
                     const std::string& address, int port, const std::string& ca_file,
                     std::string* error) {
  const std::string path = machine_root + "/machine.json";
  Json::Value config;
  {
    std::ifstream in(path);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!in || !Kx::ParseJson(text, &config) || !config.isObject()) {
      *error = path + " is not a machine's facts file";
      return false;
    }
  }

  Json::Value& network = config["network"];
  // A missing or non-object "network" or "routes" is replaced by an empty object so that the
  // subscripts below can add keys; every other key in either object is kept.
  if (!network.isObject()) network = Json::Value(Json::objectValue);
  Json::Value& routes = network["routes"];
  if (!routes.isObject()) routes = Json::Value(Json::objectValue);
  for (const std::string& host : hosts)
    routes[host + ":443"] = address + ":" + std::to_string(port);
  network["ca_file"] = ca_file;

  Json::StreamWriterBuilder writer;
  writer["indentation"] = "  ";
  const std::string text = Json::writeString(writer, config) + "\n";
  // The pid suffix keeps concurrent writers from sharing one temporary; renaming within the same
  // folder replaces the file in one step, so a reader sees either the old or the new facts.
  const std::string temp = path + ".kxserve." + std::to_string(::getpid());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out || !out.write(text.data(), static_cast<std::streamsize>(text.size())) ||
        !out.flush()) {
      ::unlink(temp.c_str());
      *error = "cannot write " + temp;
      return false;
    }
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    *error = "cannot replace " + path;
    return false;
  }
  return true;
}

}  // namespace kxserve
