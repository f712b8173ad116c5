#include "VaelBeamCore/S3/S3HttpTransport.hpp"

#include "VaelBeamCore/Records/BeamError.hpp"

namespace vael {

HttpResponse sendToObjectStore(const HttpSession& session, const HttpRequest& request,
                               const HttpSendOptions& options, std::stop_token stop) {
    try {
        return session.send(request, options, stop);
    } catch (const HttpError& e) {
        switch (e.kind()) {
            case HttpError::Kind::cancelled: throw BeamError::cancelled();
            case HttpError::Kind::unsafeRequest: throw BeamError::invalidProfile(e.what());
            case HttpError::Kind::transport:
            case HttpError::Kind::timedOut: throw BeamError::connectionFailed(e.what());
            case HttpError::Kind::responseTooLarge: throw;  // only a caller that set the bound meets it
        }
        throw;
    }
}

}  // namespace vael
