// A small tree of named values that ostrel-host prints either as indented text
// for a person or as JSON for a program.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace testhost {

struct Report {
    enum Kind { Object, Array, Text, Number, Boolean };
    Kind kind = Object;
    std::string key;
    std::string value;  // Text, Number ("0.5", "0x300" is Text), Boolean ("true")
    std::vector<Report> items;

    Report &object(const std::string &name);
    Report &array(const std::string &name);
    Report &text(const std::string &name, const std::string &content);
    Report &number(const std::string &name, double content);
    Report &integer(const std::string &name, long long content);
    Report &boolean(const std::string &name, bool content);
};

std::string hexWord(unsigned long long value, int digits = 8);
std::string formatDouble(double value);

void printText(FILE *to, const Report &report);
void printJson(FILE *to, const Report &report);

}  // namespace testhost
