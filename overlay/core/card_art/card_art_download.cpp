/*
 * Wraps one picture download as a GET on the HTTP client's pictures lane, with the card-art
 * limits, and reduces its outcome to the body or none.
 */
#include "card_art/card_art_download.h"

#include <utility>

namespace qlm_overlay {

std::size_t held_image_bytes() { return held_http_bytes(HttpLane::kPictures); }

void start_image_download(ImageDownload download, std::function<void(ImageBytes)> done) {
  HttpRequest request;
  request.url = std::move(download.url);
  request.timeout = download.timeout;
  request.max_body = kMaxCardArtBytes;
  request.max_redirects = kMaxCardArtRedirects;
  request.redirect_origins = std::move(download.redirect_origins);
  request.lane = HttpLane::kPictures;
  (void)start_http_request(std::move(request), [done = std::move(done)](HttpOutcome outcome) {
    auto* reply = std::get_if<HttpReply>(&outcome);
    // No HttpReply, a status other than 200 or a body under kMinCardArtBytes gives none; max_body
    // bounds the other end.
    if (!reply || reply->status != 200 || reply->body.size() < kMinCardArtBytes) {
      done(std::nullopt);
      return;
    }
    done(std::move(reply->body));
  });
}

}  // namespace qlm_overlay
