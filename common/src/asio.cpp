// Asio's and Beast's own functions, compiled once here: every unit that includes their headers
// is built with BOOST_ASIO_SEPARATE_COMPILATION and BOOST_BEAST_SEPARATE_COMPILATION (the
// zentil_asio library carries both) and leaves them to this unit.
#include <utility>  // before Asio: Boost 1.74 uses std::exchange without including it

#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
