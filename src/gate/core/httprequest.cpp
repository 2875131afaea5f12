/*
 * Gathers a connection's bytes until the blank line that ends a request's head, then takes the
 * method and the path from the first line. append() keeps the bytes and looks for the end, and
 * parse() judges the request line once. The result is stored, so later bytes change neither it nor
 * the head, which is filled only when the line is accepted.
 */
#include "gate/core/httprequest.h"

#include <algorithm>

namespace tarn::gate {

namespace {

bool isToken(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

} // namespace

HttpRequestReader::Outcome HttpRequestReader::append(std::string_view bytes)
{
    if (m_outcome != Outcome::NeedMore)
        return m_outcome;
    // Only what may still belong to the head is kept; a blank line is "\r\n\r\n" or, from a
    // lenient client, "\n\n".
    const std::size_t room = MaxHeadSize - m_buffer.size();
    // substr() cuts at the room left, so the buffer never grows past MaxHeadSize and the
    // subtraction above cannot wrap.
    m_buffer.append(bytes.substr(0, room));
    std::size_t end = m_buffer.find("\r\n\r\n");
    if (end == std::string::npos)
        end = m_buffer.find("\n\n");
    if (end == std::string::npos) {
        // Tested after the search, so a blank line that ends exactly at the limit still counts.
        if (m_buffer.size() >= MaxHeadSize)
            m_outcome = Outcome::TooLarge;
        return m_outcome;
    }
    // Either blank line holds a '\n', so parse() gets a real position; it reads views into
    // m_buffer, which may be cleared only afterwards.
    m_outcome = parse(m_buffer.find('\n'));
    m_buffer.clear();
    m_buffer.shrink_to_fit();
    return m_outcome;
}

HttpRequestReader::Outcome HttpRequestReader::parse(std::size_t lineEnd)
{
    std::string_view line(m_buffer.data(), lineEnd);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    const std::size_t first = line.find(' ');
    // The line must hold exactly two spaces; a missing second or a third one is malformed.
    const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos)
        return Outcome::Malformed;
    const std::string_view method = line.substr(0, first);
    const std::string_view target = line.substr(first + 1, second - first - 1);
    const std::string_view version = line.substr(second + 1);
    constexpr std::string_view Http1 = "HTTP/1.";
    if (!isToken(method) || target.empty() || target.front() != '/' || version.size() != Http1.size() + 1
        || version.substr(0, Http1.size()) != Http1 || version.back() < '0' || version.back() > '9')
        return Outcome::Malformed;
    m_head.method = method;
    // Without a '?' find() gives npos and the whole target is the path; "/metrics?x=1" gives
    // "/metrics".
    m_head.path = target.substr(0, target.find('?'));
    return Outcome::Head;
}

} // namespace tarn::gate
