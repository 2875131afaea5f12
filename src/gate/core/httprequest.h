#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The head of an HTTP/1.x request, as the metrics endpoint reads it: the request line and the
// header lines up to the blank line, never more than MaxHeadSize bytes kept. Headers are skipped;
// the endpoint answers every request on its own connection and closes it.
namespace tarn::gate {

struct HttpRequestHead {
    std::string method;
    std::string path; // the target without its query
};

class HttpRequestReader {
public:
    // Far beyond what a scraper sends (a request line and a few headers).
    static constexpr std::size_t MaxHeadSize = 8192;

    enum class Outcome {
        NeedMore, // no blank line yet
        Head,     // head() holds the request
        TooLarge, // no blank line within MaxHeadSize
        Malformed // not an HTTP/1.x request line
    };

    // Takes the bytes that came; once an outcome other than NeedMore is given, it stays.
    Outcome append(std::string_view bytes);
    const HttpRequestHead &head() const { return m_head; }

private:
    Outcome parse(std::size_t lineEnd);

    std::string m_buffer;
    Outcome m_outcome = Outcome::NeedMore;
    HttpRequestHead m_head;
};

} // namespace tarn::gate
