#pragma once
// Every source that uses Asio includes this first. Asio's headers change with these settings, so
// one program must see them the same way everywhere: a target that forgot to link asio_autonome
// (which defines them) stops here instead of building a second configuration of the same headers.
#if !defined(ASIO_STANDALONE) || !defined(ASIO_NO_DEPRECATED)
#error "Asio sans ses réglages : lier la cible asio_autonome"
#endif
