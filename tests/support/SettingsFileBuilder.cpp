// Builder of settings files for tests.
#include "tests/support/SettingsFileBuilder.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

SettingsFileBuilder& SettingsFileBuilder::Element(const std::string& name, const Attributes& attributes,
                                                  const std::string& innerXml)
{
    // Children appear in the order of the calls; returning *this lets calls be chained.
    cam1Content += ElementXml(name, attributes, innerXml);
    return *this;
}

SettingsFileBuilder& SettingsFileBuilder::Raw(const std::string& xml)
{
    cam1Content += xml;
    return *this;
}

SettingsFileBuilder& SettingsFileBuilder::AfterCam1(const std::string& xml)
{
    // Always lands after the closing "cam1" tag, whenever it is called relative to Element or Raw.
    afterCam1 += xml;
    return *this;
}

SettingsFileBuilder& SettingsFileBuilder::WithoutCam1()
{
    withCam1 = false;
    return *this;
}

std::string SettingsFileBuilder::ElementXml(const std::string& name, const Attributes& attributes,
                                            const std::string& innerXml)
{
    std::string xml = "<" + name;
    for (const auto& [key, value] : attributes) {
        // Values go between double quotes without escaping, e.g. {"A", "1"} writes A="1".
        xml += " " + key + "=\"" + value + "\"";
    }
    // No inner XML gives a self-closing tag, e.g. "<X A=\"1\"/>".
    if (innerXml.empty()) {
        return xml + "/>\n";
    }
    return xml + ">\n" + innerXml + "</" + name + ">\n";
}

std::string SettingsFileBuilder::Xml() const
{
    std::string xml = "<?xml version=\"1.0\"?>\n<App>\n";
    // WithoutCam1 drops all cam1 content but keeps afterCam1.
    if (withCam1) {
        xml += "<cam1>\n" + cam1Content + "</cam1>\n";
    }
    xml += afterCam1;
    xml += "</App>\n";
    return xml;
}

void SettingsFileBuilder::Write(const std::string& path) const
{
    // Without GoogleTest, so that the benchmarks build their settings with it too.
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    // A bare name such as "tessara.xml" has an empty parent, and no directory is created.
    if (!parent.empty()) {
        std::filesystem::create_directories(parent);
    }
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << Xml();
    // Flushed here, so that a short write shows before the file is closed.
    if (!file.flush()) {
        throw std::runtime_error("could not write " + path);
    }
}
